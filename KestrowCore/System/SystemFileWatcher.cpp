/*
 * Turns each request for a stream into an inotify watch of its own. The three stream methods share
 * one path: make a stream with its continuation, give the continuation to startInotifyWatch with
 * the folders, latency and clocks, and return the stream. They differ only in event type,
 * exclusions and two positional flags.
 */
#include "KestrowCore/System/SystemFileWatcher.h"

#include "KestrowCore/System/InotifyWatch.h"

#include <utility>

namespace kestrow {

SystemFileWatcher::SystemFileWatcher(Duration latency, std::shared_ptr<const ContinuousClock> clock,
                                     std::shared_ptr<const WallClock> wallClock)
    : latency_(latency), clock_(std::move(clock)), wallClock_(std::move(wallClock)) {}

Stream<FileChange> SystemFileWatcher::changes(const std::vector<std::filesystem::path>& roots) {
    // With no roots the caller gets a stream that has already ended, and no watch is started.
    if (roots.empty()) {
        return Stream<FileChange>::finished();
    }
    auto [stream, continuation] = Stream<FileChange>::make();
    startInotifyWatch({roots, {}, false, latency_, clock_, wallClock_}, continuation);
    // `stream` names a part of what make() returned, so a plain return would copy it instead of
    // moving.
    return std::move(stream);
}

Stream<FileWatchEvent> SystemFileWatcher::events(const std::vector<std::filesystem::path>& roots,
                                                 const std::vector<std::filesystem::path>& excluding) {
    if (roots.empty()) {
        return Stream<FileWatchEvent>::finished();
    }
    auto [stream, continuation] = Stream<FileWatchEvent>::make();
    startInotifyWatch({roots, excluding, true, latency_, clock_, wallClock_}, continuation);
    return std::move(stream);
}

Stream<FileWatchEvent> SystemFileWatcher::folderEvents(const std::vector<std::filesystem::path>& folders) {
    if (folders.empty()) {
        return Stream<FileWatchEvent>::finished();
    }
    auto [stream, continuation] = Stream<FileWatchEvent>::make();
    // The trailing true is what sets this apart from events() called without exclusions: it limits
    // the watch to the folders, not their trees.
    startInotifyWatch({folders, {}, true, latency_, clock_, wallClock_, true}, continuation);
    return std::move(stream);
}

}  // namespace kestrow
