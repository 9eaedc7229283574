#pragma once

#include <string>

namespace kestrow {

// Where a moved entry was and where it is now, each as its physical path: the folder's real path
// (links resolved) followed by "/" and the entry's own name.
struct FileMove {
    std::string source = {};
    std::string destination = {};

    bool operator==(const FileMove&) const = default;
};

}  // namespace kestrow
