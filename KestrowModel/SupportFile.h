#pragma once

#include "KestrowBase/Bytes.h"

#include <string>

namespace kestrow {

// A file a launch needs beside it (hook settings, status-line settings), written into the
// execution's launch folder under its name before the program starts.
struct SupportFile {
    // A single path component.
    std::string name;
    Bytes contents;

    bool operator==(const SupportFile&) const = default;
};

}  // namespace kestrow
