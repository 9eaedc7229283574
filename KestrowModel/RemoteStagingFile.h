#pragma once

#include <string>

namespace kestrow {

// A part file that a save or copy in progress staged on a machine (`path`), and the file whose
// content it is to replace (`target`).
struct RemoteStagingFile {
    std::string path{};
    std::string target{};
    bool operator==(const RemoteStagingFile&) const = default;
};

}  // namespace kestrow
