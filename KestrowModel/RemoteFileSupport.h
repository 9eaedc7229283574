#pragma once

#include "KestrowModel/ReadOnlyCause.h"

namespace kestrow {

// What a machine's project files allow: read and save (and whether a save keeps a file's
// attributes and access lists), read only for a cause, or nothing at all.
struct RemoteFileSupport {
    enum class Kind { editable, readOnly, unreadable };
    Kind kind = Kind::unreadable;
    // For editable.
    bool keepsAccessLists = false;
    // For readOnly.
    ReadOnlyCause cause = ReadOnlyCause::noDigestTool;

    static RemoteFileSupport editable(bool keepsAccessLists) { return {Kind::editable, keepsAccessLists}; }
    static RemoteFileSupport readOnly(ReadOnlyCause cause) { return {Kind::readOnly, false, cause}; }
    static RemoteFileSupport unreadable() { return {}; }

    bool operator==(const RemoteFileSupport&) const = default;
};

}  // namespace kestrow
