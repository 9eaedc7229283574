#pragma once

#include "KestrowBase/Json.h"
#include "KestrowBase/Time.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kestrow {

// The transcripts whose last read failed, each by what the listing said of the file then, kept in
// a provider's index state. Such a file is read again once it is another file or was written
// since, not at every pass: a file another account left unreadable would otherwise be read, fail
// and be logged anew each time.
struct UnreadableFiles {
    // A listed file as the listing saw it. Dates at the precision stored dates keep.
    struct Identity {
        std::optional<std::uint64_t> inode{};
        std::optional<std::uint64_t> size{};
        Date modifiedAt{};

        friend bool operator==(const Identity&, const Identity&) = default;
    };

    // By transcript name (what the provider's waiting names use).
    std::map<std::string, Identity> files{};

    // Whether the file failed to read when it was exactly as it is now.
    bool failedAsItIs(const std::string& name, const Identity& now) const;
    // Records the outcome of one read.
    void noteRead(const std::string& name, const Identity& identity, bool failed);

    friend bool operator==(const UnreadableFiles&, const UnreadableFiles&) = default;
};

// Stored as {name: {"inode": n, "size": n, "modifiedAt": seconds since 2001}}, unknown members
// left out; a value of another shape throws.
void to_json(Json& json, const UnreadableFiles& files);
void from_json(const Json& json, UnreadableFiles& files);

}  // namespace kestrow
