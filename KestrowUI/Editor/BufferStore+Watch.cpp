/*
 * Notices when open files change on disk and has their buffers checked. watchFolder files each
 * buffer under a folder key, and startWatch runs one task per key that reads events on a thread of
 * its own, reduces them with hint and passes the result to receive on the main thread. The
 * folder's buffers are also checked whenever a watch starts or ends, since changes made in between
 * bring no event. watched_ maps buffers to folder keys, while watches_ and standing_ are kept by
 * folder key and cleared by unwatchFolder when its last open buffer goes.
 */
#include "KestrowUI/Editor/BufferStore.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/InOwnThread.h"

#include <algorithm>

namespace kestrow {

namespace {

// matchKey takes case sensitivity, the opposite of folding, hence the negation. Both sides of each
// path comparison in hint go through here; comparing a folded path with a plain one would miss
// changes on a disk that ignores case.
std::string folded(std::string_view path, bool folding) {
    return ProjectFileSystem::matchKey(std::string(path), !folding);
}

}  // namespace

std::optional<FileKey> BufferStore::watchKeyOf(const FileKey& buffer) const {
    auto found = watched_.find(buffer);
    if (found == watched_.end()) return std::nullopt;
    return found->second.folder;
}

// For the folder "/p/src", a change of "/p/src/a.txt" goes into files, a change of "/p/src" itself
// asks for a rescan, and "/p/src/sub/b.txt" is dropped because its parent is "/p/src/sub".
std::optional<BufferStore::FolderHint> BufferStore::hint(const ProjectFileEvent& event, const std::string& folder,
                                                         bool folding) {
    if (const auto* failure = std::get_if<ProjectFileWatchFailed>(&event)) {
        Log::files.error("an open file's folder could not be watched: {}", failure->reason);
        return std::nullopt;
    }
    const auto& batch = std::get<ProjectFileChanges>(event);
    const std::string key = folded(folder, folding);
    FolderHint hint;
    for (const ProjectFileChange& change : batch.changes) {
        // With these flags the paths in the batch can't be relied on to name each changed file, so
        // all buffers of the folder are to be checked.
        if (change.flags.contains(FileChangeFlags::mustRescan) || change.flags.contains(FileChangeFlags::rootChanged)) {
            hint.rescan = true;
            continue;
        }
        const std::string path = folded(change.path, folding);
        // For a file on a machine the key is the file's own path, so an ordinary change of that
        // file comes through here and not through files.
        if (path == key) {
            hint.rescan = true;
            continue;
        }
        if (folded(FilePathText::parent(change.path), folding) == key) hint.files.insert(path);
    }
    // No hint rather than an empty one, which spares the main thread a call for events that
    // concern none of the folder's entries.
    if (!hint.rescan && hint.files.empty()) return std::nullopt;
    return hint;
}

// Local files are keyed by their parent folder, so two files opened from one folder share a watch.
// A file on a machine is keyed by its own path and has a watch to itself.
void BufferStore::watchFolder(const std::shared_ptr<EditorBuffer>& buffer, const std::shared_ptr<const ProjectFileSystem>& fs) {
    const std::string path = buffer->resolvedLocation.get().path;
    const std::string parent = FilePathText::parent(path);
    const bool local = !buffer->machine();
    const bool caseSensitive = buffer->caseSensitive;
    const FileKey folder{buffer->machine(), ProjectFileSystem::matchKey(local ? parent : path, caseSensitive)};
    // Recorded before the returns below: receive and checkFolder find a buffer through this entry,
    // also when its folder is already watched by another one.
    watched_[buffer->id()] = Watched{folder, ProjectFileSystem::matchKey(path, caseSensitive)};
    if (!local) watchedFileSystems_[buffer->id()] = fs;
    if (watches_.contains(folder)) return;
    // A file directly in the home folder, or in a folder above it, gets no watch. Its entry in
    // watched_ stays, but no hints will come for it.
    if (local && (!fileSystems_.localWatches || !fs || FilePaths::isHomeOrAbove(parent, fs->home()))) return;
    // The file's folder alone is watched, whatever lies below it; the hint then looks at that
    // folder's entries only.
    startWatch(folder, path, fs, !caseSensitive);
}

void BufferStore::startWatch(const FileKey& folder, const std::string& watchedPath,
                             std::shared_ptr<const ProjectFileSystem> fs, bool folding) {
    // Weak, because the store owns this task through watches_: a strong pointer held by the task
    // would keep both alive.
    std::weak_ptr<BufferStore> weak = weak_from_this();
    auto watching = [weak, folder, watchedPath, fs, folding, clock = clock_](std::stop_token stop) -> QCoro::Task<> {
        Duration delay = Duration::zero();
        for (;;) {
            // Reads the stream to its end on a thread of its own; each hint goes to the main thread.
            auto reading = [weak, folder, watchedPath, fs, folding]() -> bool {
                Stream<ProjectFileEvent> events = fs->eventsFiles({watchedPath});
                // Looked at once the watch stands: a write between the read that opened the file
                // and the watch's start gives no event.
                background::onMainThread([weak, folder] {
                    if (auto store = weak.lock()) store->watchStarted(folder);
                });
                bool delivered = false;
                while (auto event = events.next()) {
                    // Only real changes count. A watch that reports nothing but a failure leaves
                    // this false, and the pause before the next try grows.
                    if (std::holds_alternative<ProjectFileChanges>(*event)) delivered = true;
                    auto found = BufferStore::hint(*event, folder.path, folding);
                    if (!found) continue;
                    background::onMainThread([weak, folder, found = *found] {
                        if (auto store = weak.lock()) store->receive(found, folder);
                    });
                }
                return delivered;
            };
            const bool delivered = co_await inOwnThread(stop, reading);
            if (stop.stop_requested()) co_return;
            // The watch ended (it could not start, or its watcher gave up): what it would have
            // reported is looked at now, and it is started again after a growing pause.
            auto store = weak.lock();
            if (!store) co_return;
            store->watchEnded(folder);
            const Duration base = store->watchRetryDelay;
            // Let go before the sleep, so a watch waiting for its next try doesn't keep a closed
            // store alive.
            store.reset();
            // With a base of 2 seconds, say, tries that deliver nothing are followed by pauses of
            // 2, 4, 8, 16, 32 and then 60 seconds each. A watch that did deliver changes starts
            // over at the base.
            delay = delivered || delay == Duration::zero() ? base : std::min<Duration>(delay * 2, std::chrono::minutes(1));
            co_await clock->sleep(delay, stop);
        }
    };
    watches_[folder] = UITask(std::move(watching), "watch an open file's folder");
}

void BufferStore::unwatchFolder(const std::shared_ptr<EditorBuffer>& buffer) {
    auto entry = watched_.find(buffer->id());
    if (entry == watched_.end()) return;
    // Copied, as the entry it comes from is erased next.
    const FileKey folder = entry->second.folder;
    watched_.erase(entry);
    watchedFileSystems_.erase(buffer->id());
    for (const auto& [key, watch] : watched_) {
        // Another open buffer still needs this folder, so its watch stays.
        if (watch.folder == folder && buffers.get().contains(key)) return;
    }
    watches_.erase(folder);
    standing_.erase(folder);
}

void BufferStore::watchStarted(const FileKey& folder) {
    // A watch let go meanwhile reports nothing more.
    if (!watches_.contains(folder)) return;
    ++watchesStarted_;
    // Holds the folders whose watch is running now; during the pause before a new try the folder
    // isn't in it.
    standing_.insert(folder);
    checkFolder(folder);
}

void BufferStore::watchEnded(const FileKey& folder) {
    standing_.erase(folder);
    checkFolder(folder);
}

void BufferStore::receive(const FolderHint& hint, const FileKey& folder) {
    ++hintsReceived_;
    for (const auto& [key, buffer] : buffers.get()) {
        auto watch = watched_.find(key);
        if (watch == watched_.end() || watch->second.folder != folder) continue;
        // Both sides are matchKey forms of the path, so differences of case are already settled.
        if (!hint.rescan && !hint.files.contains(watch->second.file)) continue;
        // Waits a little, unlike the checks made when a watch starts or ends, because one save by
        // another program often raises several events in a row.
        buffer->scheduleCheck(std::chrono::milliseconds(120));
    }
}

void BufferStore::checkOne(const std::shared_ptr<EditorBuffer>& buffer) {
    if (buffer->machine()) {
        buffer->scheduleStatCheck();
    } else {
        buffer->scheduleCheck(Duration::zero());
    }
}

// Gathers the buffers first, so that checkTogether can read the local ones in a single trip to a
// worker.
void BufferStore::checkFolder(const FileKey& folder) {
    std::vector<std::shared_ptr<EditorBuffer>> inFolder;
    for (const auto& [key, buffer] : buffers.get()) {
        auto watch = watched_.find(key);
        if (watch != watched_.end() && watch->second.folder == folder) inFolder.push_back(buffer);
    }
    checkTogether(inFolder);
}

// A buffer listed twice is checked once; buffers are told apart by address, not by path.
void BufferStore::check(const std::vector<std::shared_ptr<EditorBuffer>>& list) {
    std::vector<const EditorBuffer*> seen;
    for (const auto& buffer : list) {
        if (std::find(seen.begin(), seen.end(), buffer.get()) != seen.end()) continue;
        seen.push_back(buffer.get());
        checkOne(buffer);
    }
}

// Buffers on machines are checked one by one. Local ones are read in one background job, and each
// buffer is then given its own reading back on return.
void BufferStore::checkTogether(const std::vector<std::shared_ptr<EditorBuffer>>& list) {
    struct Checked {
        // Weak, so a buffer closed during the read isn't kept alive by it; its reading is then
        // dropped.
        std::weak_ptr<EditorBuffer> buffer;
        std::string path;
        // Taken before the read and handed back with it, so the buffer gets the generation the
        // reading was asked for, not the one it has reached by then.
        std::int64_t generation = 0;
        std::shared_ptr<const Bytes> known;
    };
    std::vector<Checked> local;
    const std::shared_ptr<const ProjectFileSystem> fs = fileSystems_.local;
    for (const auto& buffer : list) {
        if (buffer->machine() || !fs) {
            checkOne(buffer);
            continue;
        }
        local.push_back({buffer, buffer->resolvedLocation.get().path, buffer->diskGeneration(), buffer->bytesToCompare()});
    }
    // A single file gains nothing from a shared trip. The pointers can be locked here without a
    // test, since the list still holds the buffers.
    if (local.size() < 2) {
        for (const Checked& checked : local) checkOne(checked.buffer.lock());
        return;
    }
    // Finished tasks are cleared out here, or the list would grow with every check.
    std::erase_if(checksTogether_, [](const UITask& task) { return task.isFinished(); });
    auto checking = [local = std::move(local), fs](std::stop_token stop) -> QCoro::Task<> {
        std::vector<std::pair<std::string, std::shared_ptr<const Bytes>>> files;
        files.reserve(local.size());
        for (const Checked& checked : local) files.emplace_back(checked.path, checked.known);
        // Compared there too, as a check of one file is: a folder's buffers found as they were
        // then cost the main thread no trip to a worker each.
        auto reading = [files = std::move(files), fs] {
            std::vector<EditorBuffer::CheckReading> read(files.size());
            for (std::size_t at = 0; at < files.size(); ++at) {
                // Outside the try, so that a stop ends the whole job and isn't recorded as one
                // file's error.
                Task::checkCancellation();
                try {
                    read[at] = EditorBuffer::readForCheck(*fs, files[at].first, files[at].second.get());
                } catch (...) {
                    // The error stays in this file's place, and the files after it are still read.
                    read[at].error = std::current_exception();
                }
            }
            return read;
        };
        std::vector<EditorBuffer::CheckReading> read = co_await inBackground(stop, reading);
        // Readings and buffers are matched by position, so neither list may be reordered or
        // shortened in between.
        for (std::size_t at = 0; at < local.size(); ++at) {
            auto buffer = local[at].buffer.lock();
            if (!buffer) continue;
            read[at].generation = local[at].generation;
            buffer->checkWith(std::move(read[at]));
        }
    };
    checksTogether_.push_back(UITask(std::move(checking), "check open files together"));
}

}  // namespace kestrow
