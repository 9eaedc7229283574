/*
 * Fans the remote channel's watch updates out to subscribers as streams of file changes. events()
 * retains paths in lists_ and registers a subscriber; receive() folds each update into the folder
 * states, builds one batch per subscriber and yields it; ended() undoes the registration when the
 * stream terminates. lock_ guards the subscribers, folder states, tick flag and callback.
 * Callbacks and yields run after it is released, because code they reach may come back into
 * methods that take it.
 */
#include "KestrowCore/Remote/RemoteFileWatcher.h"

#include "KestrowCore/Remote/RemoteWatchTables.h"
#include "KestrowModel/FilePathText.h"

#include <chrono>
#include <utility>

namespace kestrow {

// Null arguments get defaults: fresh lists and the system clock. The shared pointer matters, since
// events() relies on weak_from_this(), which is empty for an object that no shared pointer owns,
// and ended() would then never run.
std::shared_ptr<RemoteFileWatcher> RemoteFileWatcher::make(std::shared_ptr<RemoteWatchLists> lists, Now now) {
    if (!lists) lists = RemoteWatchLists::make();
    if (!now) now = [] { return std::chrono::system_clock::now(); };
    return std::shared_ptr<RemoteFileWatcher>(new RemoteFileWatcher(std::move(lists), std::move(now)));
}

RemoteFileWatcher::RemoteFileWatcher(std::shared_ptr<RemoteWatchLists> lists, Now now)
    : lists_(std::move(lists)), now_(std::move(now)) {}

// The callback is not called on being set, only when a subscriber's coming or going later flips
// keepsFastTick(), so the state at this moment has to be read separately.
void RemoteFileWatcher::setWatchingChanged(std::function<void()> callback) {
    std::lock_guard guard(lock_);
    watchingChanged_ = std::move(callback);
}

void RemoteFileWatcher::setChannelTicksFast(bool fast) {
    std::lock_guard guard(lock_);
    channelTicksFast_ = fast;
}

void RemoteFileWatcher::connected(std::shared_ptr<RemoteRunning> remote, const std::optional<std::string>& runtimeFolder) {
    lists_->connected(std::move(remote), runtimeFolder);
}

// Subscribers and folder states stay, so open streams live on across a reconnect; the first update
// of the next channel then tells them to rescan.
void RemoteFileWatcher::disconnected() {
    lists_->disconnected();
}

// Call with lock_ held; keepsFastTick() is the variant that takes it.
bool RemoteFileWatcher::holdsFastTick() const {
    for (const auto& [key, subscriber] : subscribers_) {
        if (subscriber.keepsFastTick) return true;
    }
    return false;
}

bool RemoteFileWatcher::keepsFastTick() const {
    std::lock_guard guard(lock_);
    return holdsFastTick();
}

bool RemoteFileWatcher::channelIsAtFastTick() const {
    std::lock_guard guard(lock_);
    return channelTicksFast_;
}

bool RemoteFileWatcher::isWatching() const {
    std::lock_guard guard(lock_);
    return !subscribers_.empty();
}

Stream<ProjectFileEvent> RemoteFileWatcher::events(const std::vector<std::string>& folders,
                                                   const std::vector<std::string>& files, bool keepsFastTick) {
    auto [stream, continuation] = Stream<ProjectFileEvent>::make(StreamBuffering::unbounded());
    const std::vector<std::string> keptFolders = lists_->retainFolders(folders);
    const std::vector<std::string> keptFiles = lists_->retainFiles(files);
    // With nothing retained there is no subscriber to register and nothing to release later, so
    // the caller gets a stream that has already ended.
    if (keptFolders.empty() && keptFiles.empty()) {
        continuation.finish();
        // A structured binding is not moved implicitly on return, so the move is spelled out.
        return std::move(stream);
    }
    std::function<void()> callback;
    std::uint64_t key = 0;
    {
        std::lock_guard guard(lock_);
        const bool before = holdsFastTick();
        key = nextKey_++;
        subscribers_.emplace(key, Subscriber{{keptFolders.begin(), keptFolders.end()},
                                             {keptFiles.begin(), keptFiles.end()},
                                             keepsFastTick,
                                             continuation});
        // Leaves an existing entry alone, so a second subscriber to a folder does not wipe the
        // count and listing state already learned.
        for (const std::string& folder : keptFolders) folders_.try_emplace(folder);
        // Only a flip counts: the first fast subscriber turns false to true and triggers the
        // callback, a second one leaves true as true and does not.
        if (holdsFastTick() != before) callback = watchingChanged_;
    }
    // The capture is weak because the watcher keeps the continuation in subscribers_; a strong one
    // would make the two keep each other alive. The kept paths are captured, not the requested
    // ones, so that exactly what was retained is released.
    continuation.setOnTermination([weak = weak_from_this(), key, keptFolders, keptFiles] {
        if (auto watcher = weak.lock()) watcher->ended(key, keptFolders, keptFiles);
    });
    if (callback) callback();
    return std::move(stream);
}

// The folder states are not erased here. That waits until an update reports the folder as
// unwatched and lists_ no longer counts it, as noteFolders() checks.
void RemoteFileWatcher::ended(std::uint64_t key, const std::vector<std::string>& folders,
                              const std::vector<std::string>& files) {
    std::function<void()> callback;
    {
        std::lock_guard guard(lock_);
        const bool before = holdsFastTick();
        subscribers_.erase(key);
        if (holdsFastTick() != before) callback = watchingChanged_;
    }
    lists_->releaseFolders(folders);
    lists_->releaseFiles(files);
    if (callback) callback();
}

std::optional<RemoteFileWatcher::FolderStatus> RemoteFileWatcher::status(const std::string& folder) const {
    const std::string path = FilePathText::trimmed(folder);
    Folder entry;
    std::optional<std::uint64_t> generation;
    {
        std::lock_guard guard(lock_);
        const auto found = folders_.find(path);
        if (found == folders_.end()) return std::nullopt;
        entry = found->second;
        generation = lastDirsGeneration_;
    }
    FolderStatus status;
    status.entryCount = entry.entryCount;
    status.isMissing = entry.isMissing;
    // Listed needs three things: a baseline was received, some update has set a generation, and
    // lists_ accepts that generation for this path. Before the first watched update the generation
    // is none and the answer is false.
    status.isListed = entry.isListed && generation && lists_->isAuthoritative(path, *generation);
    status.listedEvery = lists_->isSlow(path) ? RemoteWatchLists::slowEvery : 1;
    return status;
}

// Keeps one change per path, in order of first mention, and merges flags. A folder added with
// rootChanged and then with mustRescan comes out once, carrying both.
void RemoteFileWatcher::Batch::add(const std::string& path, FileChangeFlags more) {
    const auto [found, inserted] = flags.try_emplace(path, more);
    if (inserted) {
        order.push_back(path);
    } else {
        found->second |= more;
    }
}

// Call with lock_ held. Returns which folders should become slow or normal again, for the caller
// to apply after unlocking, and fills newlyMissing, which batches() needs. The steps run in order,
// so a folder both baselined and missing in one update ends as missing.
RemoteFileWatcher::Verdicts RemoteFileWatcher::noteFolders(const RemoteWatchedUpdate& watched,
                                                           std::vector<std::string>& newlyMissing) {
    Verdicts verdicts;
    for (const auto& [folder, count] : watched.baselines) {
        folders_[folder] = Folder{count, false, true};
        // A baseline always gives a verdict, while a later count gives one only above bigFolder or
        // below smallAgain. Counts in between leave the pace as it is, so a folder hovering near
        // one limit does not flip back and forth.
        verdicts.emplace_back(folder, count > bigFolder);
    }
    for (const auto& [folder, count] : watched.counts) {
        const auto found = folders_.find(folder);
        if (found == folders_.end()) continue;
        found->second.entryCount = count;
        if (count > bigFolder) verdicts.emplace_back(folder, true);
        if (count < smallAgain) verdicts.emplace_back(folder, false);
    }
    for (const std::string& folder : watched.missing) {
        const auto found = folders_.find(folder);
        // Only the change to missing is reported: a folder missing in two updates running is
        // announced once, and again only after a baseline has cleared the mark.
        if (found == folders_.end() || !found->second.isMissing) newlyMissing.push_back(folder);
        folders_[folder] = Folder{std::nullopt, true, false};
    }
    if (!watched.unwatched.empty()) {
        const std::set<std::string> counted = lists_->folders();
        for (const std::string& path : watched.unwatched) {
            const auto found = folders_.find(path);
            // A folder that lists_ counts again was retained anew and keeps its state. A missing
            // one stays too, so status() can still say so.
            if (found == folders_.end() || counted.contains(path) || found->second.isMissing) continue;
            folders_.erase(found);
        }
    }
    return verdicts;
}

void RemoteFileWatcher::addToFollowers(std::map<std::uint64_t, Batch>& batches, const std::string& folder,
                                       const std::string& path, FileChangeFlags flags) const {
    for (const auto& [key, subscriber] : subscribers_) {
        if (subscriber.folders.contains(folder)) batches[key].add(path, flags);
    }
}

// Call with lock_ held, after noteFolders(). Subscribers that nothing concerns get no batch.
std::map<std::uint64_t, RemoteFileWatcher::Batch> RemoteFileWatcher::batches(
    const RemoteWatchedUpdate& watched, const std::vector<std::string>& newlyMissing) const {
    std::map<std::uint64_t, Batch> batches;
    if (watched.isFirstOfChannel) {
        // Nothing said before the channel started can be trusted: everything is read again.
        for (const auto& [key, subscriber] : subscribers_) {
            for (const std::string& folder : subscriber.folders) batches[key].add(folder, FileChangeFlags::mustRescan);
            for (const std::string& file : subscriber.files) batches[key].add(file, FileChangeFlags::mustRescan);
        }
    } else {
        for (const auto& [folder, count] : watched.baselines) {
            addToFollowers(batches, folder, folder, FileChangeFlags::mustRescan);
        }
    }
    const std::set<std::string> missing(newlyMissing.begin(), newlyMissing.end());
    for (const std::string& folder : missing) addToFollowers(batches, folder, folder, FileChangeFlags::rootChanged);
    for (const std::string& folder : watched.unframed) {
        addToFollowers(batches, folder, folder, FileChangeFlags::mustRescan);
    }
    for (const auto* entries : {&watched.changedEntries, &watched.removedEntries}) {
        // An entry goes to the followers of its direct parent: a change to /a/b/c reaches those of
        // /a/b, not those who follow only /a. The empty flags mark an ordinary change and take
        // nothing away from flags already merged.
        for (const std::string& entry : *entries) addToFollowers(batches, RemoteFolderPath::parent(entry), entry, {});
    }
    for (const auto* files : {&watched.changedFiles, &watched.removedFiles}) {
        for (const std::string& file : *files) {
            for (const auto& [key, subscriber] : subscribers_) {
                // Files match by their exact path. A subscriber following both a file and its
                // folder still gets one change, as Batch merges them.
                if (subscriber.files.contains(file)) batches[key].add(file, {});
            }
        }
    }
    return batches;
}

void RemoteFileWatcher::receive(const RemoteWatchUpdate& update) {
    if (!update.watched) return;
    const RemoteWatchedUpdate& watched = *update.watched;
    lists_->noteEchoed(watched.dirsGeneration, watched.filesGeneration);
    // Read once, so all changes of one update carry the same time.
    const Date at = now_();
    Verdicts verdicts;
    Deliveries deliveries;
    {
        std::lock_guard guard(lock_);
        lastDirsGeneration_ = watched.dirsGeneration;
        std::vector<std::string> newlyMissing;
        verdicts = noteFolders(watched, newlyMissing);
        for (auto& [key, batch] : batches(watched, newlyMissing)) {
            const auto subscriber = subscribers_.find(key);
            if (subscriber == subscribers_.end() || batch.order.empty()) continue;
            std::vector<ProjectFileChange> changes;
            changes.reserve(batch.order.size());
            for (const std::string& path : batch.order) changes.push_back({path, at, batch.flags[path]});
            // The continuation is copied, so the delivery below does not depend on the subscriber
            // still being in the map once the lock is released.
            deliveries.emplace_back(subscriber->second.continuation, std::move(changes));
        }
    }
    // Applied in the order found, so when a folder has several verdicts the last one holds.
    for (const auto& [folder, big] : verdicts) lists_->setSlow(folder, big);
    for (auto& [continuation, changes] : deliveries) continuation.yield(ProjectFileChanges{std::move(changes)});
}

}  // namespace kestrow
