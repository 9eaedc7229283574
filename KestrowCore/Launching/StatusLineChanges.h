#pragma once

#include "KestrowBase/Locked.h"
#include "KestrowBase/Task.h"
#include "KestrowModel/FileSystemWatching.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace kestrow {

// Which agents' status-line files changed, told by a watch of the folder that holds every launch
// folder, so that a survey of many idle sessions reads again only the files that changed instead
// of looking at each one every time.
//
// The watch cannot vouch for everything: until it has been set up for a while, after the system
// dropped events and once it failed, every file counts as changed. Thread-safe.
class StatusLineChanges {
public:
    // The first takes after the watch starts count every file as changed: the watch's own set-up
    // runs beside them, and a change made meanwhile may go unreported.
    static constexpr int untrustedTakes = 3;

    // `watcher` null: nothing is watched and every file counts as changed.
    StatusLineChanges(std::shared_ptr<FileSystemWatching> watcher, std::filesystem::path launches);
    ~StatusLineChanges();
    StatusLineChanges(const StatusLineChanges&) = delete;
    StatusLineChanges& operator=(const StatusLineChanges&) = delete;

    // What changed since the last take, which the caller now reads again: none means every file.
    // Starts the watch on the first take.
    std::optional<std::unordered_set<std::string>> take();
    // Whether a file of a take's answer is to be read again: under the watched folder and named in
    // it (or its folder is), or not under the watched folder at all.
    bool changed(const std::optional<std::unordered_set<std::string>>& taken, const std::filesystem::path& file) const;
    // Whether the watch vouches that nothing under the folder changed since the last take; asks
    // without taking, so that what did change is still told to the next take.
    bool quiet() const;

private:
    struct State {
        bool started = false;
        bool failed = false;
        bool everything = true;
        int takes = 0;
        std::unordered_set<std::string> paths;
    };
    void follow(Stream<FileWatchEvent> events);

    const std::shared_ptr<FileSystemWatching> watcher_;
    const std::filesystem::path launches_;
    const std::string launchesPrefix_;
    Locked<State> state_;
    std::optional<Task> task_;
};

}  // namespace kestrow
