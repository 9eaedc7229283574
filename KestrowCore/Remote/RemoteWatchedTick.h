#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kestrow {

// What one watch tick said about the watched folders and files.
struct RemoteWatchedTick {
    std::uint64_t dirsGeneration = 0;
    std::uint64_t filesGeneration = 0;
    std::map<std::string, std::int64_t> baselines{};
    std::map<std::string, std::int64_t> counts{};
    std::vector<std::string> missing{};
    std::vector<std::string> deniedFolders{};
    std::vector<std::string> deniedFiles{};
    std::vector<std::string> unwatchedFolders{};
    std::vector<std::string> unwatchedFiles{};
    // Folders with an entry whose name was not UTF-8, each once.
    std::vector<std::string> unframed{};

    bool operator==(const RemoteWatchedTick&) const = default;
};

}  // namespace kestrow
