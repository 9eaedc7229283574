#pragma once

#include <string>
#include <string_view>

namespace kestrow {

// A part file that a save or copy in progress staged on a machine (`path`), and the file whose
// content it is to replace (`target`).
struct RemoteStagingFile {
    std::string path{};
    std::string target{};

    // ".kestrow-save-", 32 lower-case hexadecimal digits, ".part": the one form of every staged
    // save or copy, on this computer and on machines.
    static bool isStagingName(std::string_view name);

    bool operator==(const RemoteStagingFile&) const = default;
};

}  // namespace kestrow
