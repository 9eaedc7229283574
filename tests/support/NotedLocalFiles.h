/*
 * Wraps the real local file system and times each call of list(), forwarding nearly everything
 * else unchanged. A call to list() runs on the real file system first and is then appended to a
 * mutex-guarded log, which listings() copies out, listed() tallies by folder and clear() empties.
 * The log is mutable because the interface's methods are const. Listings may therefore run on
 * several threads while a test reads the log.
 */
#pragma once

#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowModel/FileSystemWatching.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrow::testing {

// This computer's files over the watcher it is given, noting every folder listing: which folder,
// when the listing ended and how long it took. Whatever counts a file tree's reads of the real
// disk (its tests, its bench) lists through it.
class NotedLocalFiles final : public ProjectFileSystem {
public:
    explicit NotedLocalFiles(std::shared_ptr<FileSystemWatching> watcher)
        : real_(std::make_shared<LocalProjectFileSystem>(LocalProjectFileSystem::Lister{}, std::move(watcher),
                                                         std::vector<std::filesystem::path>{}, "/nonexistent-home")) {}

    struct Listing {
        std::string folder;
        // On the steady clock, in milliseconds.
        double end = 0;
        // The duration in milliseconds, so the listing began at end - took: one that ran from
        // 1200.0 to 1203.5 has end 1203.5 and took 3.5.
        double took = 0;
    };
    std::vector<Listing> listings() const {
        std::lock_guard lock(mutex_);
        return listings_;
    }
    // The listings of each folder.
    std::map<std::string, int> listed() const {
        std::map<std::string, int> counts;
        // Counts over the copy that listings() returns. That call takes the mutex itself, so
        // holding it here as well would deadlock.
        for (const auto& listing : listings()) ++counts[listing.folder];
        return counts;
    }
    // A listing still running during this call is noted when it ends, and so appears in the
    // emptied log.
    void clear() {
        std::lock_guard lock(mutex_);
        listings_.clear();
    }

    // The same clock and unit as Listing::end, so a test can take a moment here and compare it
    // with the log.
    static double now() {
        using namespace std::chrono;
        return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
    }

    // Answered here rather than forwarded: no machine, which stands for this computer.
    std::optional<MachineID> machine() const override { return std::nullopt; }
    std::string home() const override { return real_->home(); }
    bool isCaseSensitive() const override { return real_->isCaseSensitive(); }
    bool isCaseSensitiveAt(const std::string& path) const override { return real_->isCaseSensitiveAt(path); }
    std::vector<std::string> protectedRoots() const override { return real_->protectedRoots(); }
    FolderListing list(const std::string& folder, bool showingHidden) const override {
        const double start = now();
        FolderListing listing = real_->list(folder, showingHidden);
        const double end = now();
        // Locked only after the real listing, so that slow folders do not hold up each other or
        // the log's readers, and the wait for the lock is not counted in the time. A listing that
        // throws is not noted.
        std::lock_guard lock(mutex_);
        listings_.push_back({folder, end, end - start});
        return listing;
    }
    std::optional<FileStat> stat(const std::string& path) const override { return real_->stat(path); }
    std::optional<FilePeek> peek(const std::string& path) const override { return real_->peek(path); }
    std::optional<FileReading> read(const std::string& path, std::int64_t limit) const override {
        return real_->read(path, limit);
    }
    std::string resolve(const std::string& path) const override { return real_->resolve(path); }
    SaveOutcome save(const Bytes& data, const std::string& path, const SaveExpectation& expecting, bool splitting,
                     bool dropping) const override {
        return real_->save(data, path, expecting, splitting, dropping);
    }
    FileStat createEmpty(const std::string& path) const override { return real_->createEmpty(path); }
    // Goes straight to the real file system, not through list() above, so it adds nothing to the
    // log.
    ProjectFileListing listProject(const std::string& folder, bool showingHidden) const override {
        return real_->listProject(folder, showingHidden);
    }
    Stream<ProjectFileEvent> eventsUnder(const std::vector<std::string>& folders) const override {
        return real_->eventsUnder(folders);
    }

private:
    std::shared_ptr<LocalProjectFileSystem> real_;
    mutable std::mutex mutex_;
    mutable std::vector<Listing> listings_;
};

}  // namespace kestrow::testing
