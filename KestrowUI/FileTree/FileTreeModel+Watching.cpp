/*
 * Keeps the tree in step with its file system by turning watch events into folder reads. A local
 * tree has one watch on its root, tried again after growing waits when it ends; a tree on a
 * machine has one watch per shown folder. Both send hints to receive(), which gathers folder keys
 * until a delayed flush reads them, parents first. stopWatching() drops the watches and the
 * gathered changes, and answered() relies on that to start over with another file system.
 */
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/FileTree/FileTreeModel.h"

#include <algorithm>

namespace kestrow {

namespace {

// "src/ui" gives "src", and a key without a slash gives the root's empty key.
std::string parentKeyOf(const std::string& relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? std::string{} : relative.substr(0, slash);
}

}  // namespace

void FileTreeModel::startWatching() {
    if (isOnMachine()) {
        isFollowing_ = true;
        followShownFolders();
        return;
    }
    // A watch, a pending retry or a running root lookup each stand for a start already made, so a
    // repeated call must not add a second watch.
    if (watch_ || !retrying_.isFinished() || !resolvingRoot_.isFinished() || !fileSystem_) return;
    // A tree at or above the home folder is never watched: the workspace reads it again whenever
    // its window comes to the front.
    if (fileSystem_->isHomeOrAbove(FilePathText::trimmed(location_.path))) return;
    // The root's comparison form outlives stopWatching(), so a later start skips the disk.
    if (canonicalRoot_) {
        follow();
        return;
    }
    // The comparison form of the root (links resolved, folded where its file system ignores
    // case) takes the disk, so it is found off the main thread once.
    resolvingRoot_ = UITask(
        [this](std::stop_token stop) -> QCoro::Task<> {
            auto guard = guardOwner(this);
            // The background work gets copies of these and touches no member of the model.
            const auto fileSystem = fileSystem_;
            const std::string path = location_.path;
            auto canonical = [fileSystem, path] {
                // The path as given stands in when resolving throws, for example because the root
                // does not exist.
                std::string resolved = path;
                try {
                    resolved = fileSystem->resolve(path);
                } catch (...) {
                }
                return fileSystem->matchKey(FilePathText::trimmed(resolved));
            };
            const std::string root = co_await inBackground(stop, canonical);
            if (guard.gone()) co_return;
            canonicalRoot_ = root;
            follow();
        },
        "file tree root");
}

// Needs canonicalRoot_ to be set. The new object stands for this watch: stopWatching() ends the
// watch by deleting it, and watchEnded() compares against it.
void FileTreeModel::follow() {
    auto* watch = new QObject(this);
    watch_ = watch;
    ++watchSubscriptions_;
    const std::string canonical = *canonicalRoot_;
    // Changes may be reported under the root as it was given as well as under its real path.
    const std::string given = ProjectFileSystem::matchKey(location_.path, !folds());
    const bool folding = folds();
    auto toHint = [canonical, given, folding](ProjectFileEvent event) -> std::optional<Hint> {
        std::optional<Hint> found = hint(event, canonical, folding);
        // If the root was given as the link "/link" to "/data", a change reported as "/link/src/a"
        // matches only the second form. Both hints are merged, so a batch that mixes the forms
        // loses nothing.
        if (given != canonical) {
            if (auto other = hint(event, given, folding)) {
                if (!found) return other;
                found->everything = found->everything || other->everything;
                found->folderKeys.insert(other->folderKeys.begin(), other->folderKeys.end());
            }
        }
        return found;
    };
    auto guard = guardOwner(this);
    bridgeStream<ProjectFileEvent, std::optional<Hint>>(
        watch, fileSystem_->eventsUnder({location_.path}), toHint,
        [this, guard](std::optional<Hint> found) {
            if (guard.gone()) return;
            // An event, even one without a hint, proves that the watch works, so the next retry
            // starts from the shortest wait again.
            nextRetry_ = std::chrono::milliseconds(0);
            if (found) receive(*found);
        },
        [this, guard, watch] {
            if (!guard.gone()) watchEnded(watch);
        });
}

void FileTreeModel::watchEnded(QObject* watch) {
    // The end of a watch that has since been stopped or replaced must not disturb the current one.
    if (watch != watch_) return;
    // This runs from the watch's own end callback, so the object is left to the event loop to
    // delete.
    watch_->deleteLater();
    watch_ = nullptr;
    // The watch ended on its own (the watcher gave up, or could not start): what changed since
    // is read now, and a new watch is tried later, waiting longer after each quick end.
    refreshEverything();
    // With a first retry of 1 s and a longest of 10 s, ends in a row wait 1, 2, 4, 8, 10 and again
    // 10 s.
    const std::chrono::milliseconds wait = std::max(nextRetry_, timing_.firstRetry);
    nextRetry_ = std::min(wait * 2, timing_.longestRetry);
    retrying_ = UITask(
        [this, wait](std::stop_token stop) -> QCoro::Task<> {
            auto guard = guardOwner(this);
            co_await clock_->sleep(wait, stop);
            if (guard.gone() || stop.stop_requested()) co_return;
            follow();
        },
        "file tree watch retry");
}

// Lists the root, then each expanded folder whose ancestors are all expanded, with parents before
// children. An open folder inside a closed one is left out.
std::vector<std::shared_ptr<FileNode>> FileTreeModel::shownFolders() const {
    std::vector<std::shared_ptr<FileNode>> shown{rootNode_};
    std::function<void(const std::shared_ptr<FileNode>&)> descend = [&](const std::shared_ptr<FileNode>& node) {
        if (!node->children) return;
        for (const auto& child : *node->children) {
            if (child->isDirectory() && child->isExpanded) {
                shown.push_back(child);
                descend(child);
            }
        }
    };
    descend(rootNode_);
    return shown;
}

void FileTreeModel::shownFoldersChanged() {
    if (!isOnMachine()) return;
    for (const auto& node : shownFolders()) {
        const bool unread = unreadWhileAway_.contains(node.get()) || unreadForTerminals_.contains(node.get());
        if (!unread || node->children) continue;
        // The marks are taken off before the read starts, so that a mark set by this read is not
        // wiped.
        unreadWhileAway_.erase(node.get());
        unreadForTerminals_.erase(node.get());
        read(node, false);
    }
    if (isFollowing_) followShownFolders();
}

// Brings the watches in line with the folders now shown. A watch whose folder stays in view is
// left running, so none of its events are lost in between.
void FileTreeModel::followShownFolders() {
    if (!isFollowing_ || !isOnMachine() || !fileSystem_) return;
    std::map<std::string, std::shared_ptr<FileNode>> shown;
    for (const auto& node : shownFolders()) shown.emplace(node->key, node);
    for (auto watch = folderWatches_.begin(); watch != folderWatches_.end();) {
        if (shown.contains(watch->first)) {
            ++watch;
            continue;
        }
        delete watch->second.data();
        watch = folderWatches_.erase(watch);
    }
    auto guard = guardOwner(this);
    for (const auto& [key, node] : shown) {
        if (folderWatches_.contains(key)) continue;
        auto* watch = new QObject(this);
        folderWatches_[key] = watch;
        // The callback outlives the local map, so it gets its own copy of the key.
        const std::string folderKey = key;
        auto toHint = [folderKey](ProjectFileEvent event) -> std::optional<Hint> {
            const auto* batch = std::get_if<ProjectFileChanges>(&event);
            if (!batch || batch->changes.empty()) return std::nullopt;
            Hint found;
            // The changed paths are not looked at: a batch from this watch means that the listing
            // of its folder is read again.
            found.folderKeys.insert(folderKey);
            const auto rootChange = std::find_if(batch->changes.begin(), batch->changes.end(), [](const auto& change) {
                return change.flags.contains(FileChangeFlags::rootChanged);
            });
            if (rootChange != batch->changes.end()) {
                // When the watched folder itself changed, its parent's listing is in doubt too:
                // "src/ui" adds "src". The root has no parent in the tree, so everything is read.
                if (folderKey.empty()) {
                    found.everything = true;
                } else {
                    found.folderKeys.insert(parentKeyOf(folderKey));
                }
            }
            return found;
        };
        bridgeStream<ProjectFileEvent, std::optional<Hint>>(
            watch, fileSystem_->eventsUnder({FilePathText::trimmed(node->url().generic_string())}), toHint,
            [this, guard](std::optional<Hint> found) {
                if (!guard.gone() && found) receive(*found);
            });
    }
}

void FileTreeModel::receive(const Hint& hint) {
    if (hint.everything) pendingEverything_ = true;
    for (const auto& key : hint.folderKeys) {
        const auto node = folder(key);
        // A folder that has not been read holds nothing stale and is skipped.
        if (node && node->children) pending_.insert(key);
    }
    scheduleFlush();
}

// At most one flush is scheduled or running at a time. Changes that come in during it gather in
// pending_ for the next.
void FileTreeModel::scheduleFlush() {
    if (flushScheduled_) return;
    if (!pendingEverything_ && pending_.empty()) return;
    flushScheduled_ = true;
    // The first change of a burst fixes the moment of the flush; later ones join it.
    flushing_ = UITask(
        [this](std::stop_token stop) -> QCoro::Task<> {
            auto guard = guardOwner(this);
            try {
                co_await clock_->sleep(timing_.debounce, stop);
            } catch (const CancellationError&) {
            }
            if (guard.gone() || stop.stop_requested()) co_return;
            co_await flush();
            // A cancelled flush leaves the flag alone, because stopWatching() has already reset it
            // and a newer flush may have set it since.
            if (guard.gone() || stop.stop_requested()) co_return;
            // Cleared once the reads are done; the call that follows picks up what arrived
            // meanwhile.
            flushScheduled_ = false;
            scheduleFlush();
        },
        "file tree flush");
}

QCoro::Task<> FileTreeModel::flush() {
    auto guard = guardOwner(this);
    if (pendingEverything_) {
        // The gathered state is cleared before the first wait, so a change reported during the
        // reads counts as new. Reading everything covers the single keys as well.
        pendingEverything_ = false;
        pending_.clear();
        co_await refreshAll();
        co_return;
    }
    std::vector<std::string> keys(pending_.begin(), pending_.end());
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    pending_.clear();
    if (isOnMachine()) {
        std::vector<std::shared_ptr<FileNode>> nodes;
        for (const auto& key : keys) {
            if (auto node = folder(key)) nodes.push_back(node);
        }
        co_await refreshByLevel(std::move(nodes));
        co_return;
    }
    for (const auto& key : keys) {
        if (guard.gone()) co_return;
        // Looked up again at each turn, since the read of a parent may have dropped this folder.
        const auto node = folder(key);
        if (!node || !node->children) continue;
        const auto job = read(node, true);
        // Each read is marked as held before it is awaited, and tellHeldChanges() runs once after
        // the last folder.
        job->heldForFlush = true;
        ReadAwaiter waiting{job};
        co_await waiting;
    }
    if (!guard.gone()) tellHeldChanges();
}

void FileTreeModel::stopWatching() {
    delete watch_.data();
    watch_ = nullptr;
    retrying_.cancel();
    resolvingRoot_.cancel();
    nextRetry_ = std::chrono::milliseconds(0);
    isFollowing_ = false;
    for (auto& [key, watch] : folderWatches_) delete watch.data();
    folderWatches_.clear();
    flushing_.cancel();
    // The cancelled flush does not reset this itself. Left set, it would make scheduleFlush()
    // return at once from then on.
    flushScheduled_ = false;
    pending_.clear();
    pendingEverything_ = false;
}

void FileTreeModel::answered(const std::shared_ptr<const ProjectFileSystem>& fileSystem) {
    if (!isOnMachine()) return;
    // Noted first, because stopWatching() clears isFollowing_.
    const bool wasFollowing = isFollowing_;
    // The old watches were taken from the previous file system, so they end before it is replaced.
    stopWatching();
    fileSystem_ = fileSystem;
    resolvedRootPath_.reset();
    std::vector<std::shared_ptr<FileNode>> unread;
    // The marked folders are collected before the marks are cleared. They need a pass of their
    // own, since refreshAll() passes over a folder that has no children and no read under way.
    for (const auto& [key, node] : folders_) {
        if (unreadWhileAway_.contains(node.get()) || unreadForTerminals_.contains(node.get())) unread.push_back(node);
    }
    unreadWhileAway_.clear();
    unreadForTerminals_.clear();
    if (wasFollowing) startWatching();
    startRefreshing([unread](FileTreeModel& tree) -> QCoro::Task<> {
        auto guard = guardOwner(&tree);
        co_await tree.refreshAll();
        if (guard.gone()) co_return;
        // A read still under way when the machine answered may have marked its folder unread
        // meanwhile, through the file system that was away: such folders are read too.
        std::vector<std::shared_ptr<FileNode>> waiting = unread;
        for (const auto& [key, node] : tree.folders_) {
            if (!tree.unreadWhileAway_.contains(node.get()) && !tree.unreadForTerminals_.contains(node.get())) continue;
            tree.unreadWhileAway_.erase(node.get());
            tree.unreadForTerminals_.erase(node.get());
            // A folder already on the list is not added twice, so it gets one read.
            if (std::find(waiting.begin(), waiting.end(), node) == waiting.end()) waiting.push_back(node);
        }
        std::vector<std::shared_ptr<Read>> started;
        for (const auto& node : waiting) {
            // A folder that was dropped, or that got its children during the refresh, needs no
            // further read.
            if (tree.isCurrent(node) && !node->children) started.push_back(tree.read(node, false));
        }
        for (const auto& job : started) {
            ReadAwaiter waiting{job};
            co_await waiting;
        }
    });
}

}  // namespace kestrow
