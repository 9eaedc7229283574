#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowModel/FileSystemWatching.h"
#include "KestrowModel/WallClock.h"

#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

namespace kestrow {

// Where a watch's changes go: each change as its own element, or each delivery as one batch.
using InotifyWatchOutput = std::variant<Stream<FileChange>::Continuation, Stream<FileWatchEvent>::Continuation>;

struct InotifyWatchSettings {
    std::vector<std::filesystem::path> roots;
    std::vector<std::filesystem::path> exclusions;
    // Also watch the folders on the way to each root, reporting their changes as rootChanged.
    bool watchRoots = false;
    Duration latency{};
    std::shared_ptr<const ContinuousClock> clock;
    // Dates the changes.
    std::shared_ptr<const WallClock> wallClock;
    // Watch each root's own entries only, not the folders below it.
    bool folderOnly = false;
};

// Sets the watch up on the calling thread and hands it to a task of its own, which runs until the
// output's consumer lets go. A watch that cannot start reports it to the output and finishes it.
void startInotifyWatch(InotifyWatchSettings settings, InotifyWatchOutput output);

}  // namespace kestrow
