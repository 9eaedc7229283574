#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowModel/FileSystemWatching.h"

#include <memory>

namespace kestrow {

// This computer's FileSystemWatching, over inotify. Every stream has a watch of its own: an inotify
// instance that follows each root's whole tree (folders made later are watched as soon as they
// appear, and what they already hold by then is reported), run on a task of its own labelled
// "co.hollowbay.Kestrow.fsevents". The watch is set up before the call returns, so every change
// made after it is reported.
//
// Changes are gathered for `latency`: the first change after a quiet spell is delivered at once,
// later ones are collected until `latency` after the previous delivery and go out as one
// delivery, each path once. A root that does not exist yet is waited for from its nearest
// existing folder. When the kernel loses events the roots are reported with mustRescan; when its
// limit of watches is reached the log says so and the folders beyond it go unwatched.
class SystemFileWatcher final : public FileSystemWatching {
public:
    // `clock` times the gathering and `wallClock` dates the changes; tests hand in manual clocks.
    explicit SystemFileWatcher(Duration latency,
                               std::shared_ptr<const ContinuousClock> clock = std::make_shared<SystemContinuousClock>(),
                               std::shared_ptr<const WallClock> wallClock = std::make_shared<SystemWallClock>());

    Duration latency() const { return latency_; }

    // No exclusions; the roots themselves are not watched beyond their own trees, except that a
    // missing root is waited for and reported when it appears.
    Stream<FileChange> changes(const std::vector<std::filesystem::path>& roots) override;

    // The folders along the way to each root are watched too: a root (or a folder above it) that
    // is created, moved or removed is reported as the root flagged rootChanged. Nothing below an
    // excluded folder is watched or reported; the excluded folder's own appearance and removal
    // are. A watch that cannot start ("inotify_init1 failed for N roots", or "inotify_add_watch
    // failed for N roots" when no root could be watched at all) gives one FileWatchFailed.
    Stream<FileWatchEvent> events(const std::vector<std::filesystem::path>& roots,
                                  const std::vector<std::filesystem::path>& excluding) override;

    // One inotify watch per folder (and those on the way to it), whatever lies below.
    Stream<FileWatchEvent> folderEvents(const std::vector<std::filesystem::path>& folders) override;

private:
    Duration latency_;
    std::shared_ptr<const ContinuousClock> clock_;
    std::shared_ptr<const WallClock> wallClock_;
};

}  // namespace kestrow
