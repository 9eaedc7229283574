#pragma once

#include <string>

namespace kestrow {

// What a machine said about a folder path: it exists (with the absolute path it printed after
// entering it), it could not be checked (with a short reason), or nothing is there.
struct RemoteFolderAnswer {
    enum class Kind { exists, unknown, missing };
    Kind kind = Kind::missing;
    // The absolute path for exists; the reason for unknown.
    std::string text{};

    static RemoteFolderAnswer exists(std::string path) { return {Kind::exists, std::move(path)}; }
    static RemoteFolderAnswer unknown(std::string reason) { return {Kind::unknown, std::move(reason)}; }
    static RemoteFolderAnswer missing() { return {Kind::missing, {}}; }

    bool operator==(const RemoteFolderAnswer&) const = default;
};

}  // namespace kestrow
