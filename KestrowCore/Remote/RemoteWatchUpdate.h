#pragma once

#include "KestrowCore/Remote/RemoteWatchSection.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

// What one tick said about the watched folders and files, for the machine's file watcher.
struct RemoteWatchedUpdate {
    // The first tick applied since the channel started.
    bool isFirstOfChannel = false;
    std::uint64_t dirsGeneration = 0;
    std::uint64_t filesGeneration = 0;
    std::vector<std::string> changedEntries{};
    std::vector<std::string> removedEntries{};
    std::vector<std::string> changedFiles{};
    std::vector<std::string> removedFiles{};
    std::map<std::string, std::int64_t> baselines{};
    std::map<std::string, std::int64_t> counts{};
    std::vector<std::string> missing{};
    // Denied folders, then denied files.
    std::vector<std::string> denied{};
    // Unwatched folders, then unwatched files.
    std::vector<std::string> unwatched{};
    std::vector<std::string> unframed{};

    bool operator==(const RemoteWatchedUpdate&) const = default;
};

// What one applied tick changed in a machine's watch state.
struct RemoteWatchUpdate {
    std::int64_t tick = 0;
    bool isComplete = false;
    bool isFull = false;
    // The channel's first full tick whose file listing succeeded: a file it does not list is gone.
    bool isAuthoritative = false;
    // This tick ended the stand-in of a one-shot run.
    bool droppedOverlay = false;
    // Sections appear only with at least one key.
    std::map<RemoteWatchSection, std::set<std::string>> changed{};
    std::map<RemoteWatchSection, std::set<std::string>> removed{};
    std::optional<RemoteWatchedUpdate> watched{};

    bool operator==(const RemoteWatchUpdate&) const = default;
};

}  // namespace kestrow
