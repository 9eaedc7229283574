/*
 * Keeps files, folder listings, save outcomes and copy scripts behind one mutex and answers the
 * file system's calls from them. The test changes that state while the code under test calls the
 * overrides. A read, save, project listing or new watch first passes a gate, which releases the
 * mutex, then locks again and sees the state as it is by then; so a test can hold a caller, change
 * something and let it go. Counts of waiting callers tell the test when one has arrived. Progress
 * handlers and watch feeds run with the mutex released.
 */
#pragma once

#include "KestrowBase/Stream.h"
#include "KestrowBase/Task.h"
#include "KestrowModel/FileCopy.h"
#include "KestrowModel/ProjectFileSystem.h"

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::testing {

// A project file system held in memory, for a machine (or this computer) whose answers a test
// scripts: files by path, reads and saves that wait at a gate until let go, save outcomes given in
// advance (a lost answer, with or without the bytes landing; a hard link; an access list), a
// machine that does not answer, and watch streams the test feeds. Every call may come from any
// thread; gates wake on the caller's cancellation.
class ScriptedProjectFileSystem final : public ProjectFileSystem {
public:
    // One prepared answer for save(). `landed` is obeyed whatever the outcome is, and the answer
    // is used up by one save.
    struct ScriptedSave {
        SaveOutcome outcome;
        // For answerLost: whether the bytes were written all the same.
        bool landed = false;
    };

    // `caseSensitive` is only reported through isCaseSensitive(); lookups here compare paths
    // exactly either way.
    explicit ScriptedProjectFileSystem(std::optional<MachineID> machine = std::nullopt, bool caseSensitive = true)
        : machine_(std::move(machine)), caseSensitive_(caseSensitive) {}

    // -- The files.
    void put(const std::string& path, const std::string& text) {
        std::lock_guard lock(mutex_);
        // A new File takes the next inode number and a link count of 1, even over an existing
        // path. Code that compares stats therefore sees a replaced file, and setLinkCount() has to
        // come after put().
        files_[path] = File{Bytes(text.begin(), text.end()), ++inodes_};
    }
    void remove(const std::string& path) {
        std::lock_guard lock(mutex_);
        files_.erase(path);
    }
    // Looks straight into the map: it passes no gate, ignores a set failure and does not count as
    // a read, so a test can check the bytes while callers are held.
    std::optional<std::string> contents(const std::string& path) const {
        std::lock_guard lock(mutex_);
        auto found = files_.find(path);
        if (found == files_.end()) return std::nullopt;
        return std::string(found->second.data.begin(), found->second.data.end());
    }
    // A path that resolves to another, as a symbolic link does.
    void alias(const std::string& path, const std::string& target) {
        std::lock_guard lock(mutex_);
        // Consulted by resolve() alone, and for one step: with a to b and b to c, resolving a
        // gives b. The other calls look up the path exactly as given.
        aliases_[path] = target;
    }
    void setProtectedRoots(std::vector<std::string> roots) {
        std::lock_guard lock(mutex_);
        protected_ = std::move(roots);
    }
    void setReadOnlyCause(std::optional<ReadOnlyCause> cause) {
        std::lock_guard lock(mutex_);
        readOnly_ = cause;
    }
    // Every call throws this until cleared (noAnswer, tooManyChannels…).
    void setFailure(std::optional<ProjectFileError> failure) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }
    // The next saves answer these, in order, instead of checking the expectation.
    void scriptSave(ScriptedSave save) {
        std::lock_guard lock(mutex_);
        scripted_.push_back(std::move(save));
    }
    void setLinkCount(const std::string& path, std::int64_t count) {
        std::lock_guard lock(mutex_);
        // Expects the path to be there already, since operator[] would otherwise create an empty
        // file with inode 0.
        files_[path].links = count;
    }

    // -- Folders for list(): a listing per folder path, or an error; a folder may be held at its
    // own gate. listed() is every folder asked for, in the order asked.
    void setFolder(const std::string& folder, FolderListing listing) {
        std::lock_guard lock(mutex_);
        // list() looks at failures before listings, so an earlier failure left in place would hide
        // the new listing.
        folderFailures_.erase(folder);
        folders_[folder] = std::move(listing);
    }
    void failFolder(const std::string& folder, ProjectFileError error) {
        std::lock_guard lock(mutex_);
        // The folder's listing stays stored but is not reached until setFolder() clears this
        // failure.
        folderFailures_.insert_or_assign(folder, std::move(error));
    }
    void holdFolder(const std::string& folder, bool hold) {
        {
            std::lock_guard lock(mutex_);
            if (hold) {
                heldFolders_.insert(folder);
            } else {
                heldFolders_.erase(folder);
            }
        }
        // Waiters for different folders and gates share this condition variable, so all are woken
        // and each checks its own condition; waking one could pick a caller that is still held.
        changed_.notify_all();
    }
    std::vector<std::string> listed() const {
        std::lock_guard lock(mutex_);
        return listed_;
    }
    void clearListed() {
        std::lock_guard lock(mutex_);
        listed_.clear();
    }
    int foldersWaiting() const {
        std::lock_guard lock(mutex_);
        return foldersWaiting_;
    }
    // A listing entry of a file (or a folder) named `name` in `folder`.
    static FolderListing::Entry entry(const std::string& folder, const std::string& name, bool isFolder = false) {
        FolderListing::Entry made;
        made.name = name;
        // The root already ends in a slash: "etc" in "/" gives "/etc", while "src" in "/home/user"
        // gives "/home/user/src".
        made.path = folder == "/" ? "/" + name : folder + "/" + name;
        made.resolvedPath = made.path;
        made.stat.kind = isFolder ? FileStat::Kind::folder : FileStat::Kind::file;
        made.isHidden = name.starts_with(".");
        return made;
    }

    // -- Gates: while closed, reads (or saves) wait; waiting() counts the callers held.
    void holdReads(bool hold) { setGate(readGate_, hold); }
    // What listProject answers for a folder (nothing listed by default), and a gate it waits at.
    void setListing(const std::string& folder, ProjectFileListing listing) {
        std::lock_guard lock(mutex_);
        listingsByFolder_[folder] = std::move(listing);
    }
    void holdListings(bool hold) { setGate(listingGate_, hold); }
    int listingsWaiting() const { return waitingAt(listingGate_); }
    // Counts calls that got past the gate; those still held there show up in listingsWaiting().
    int listings() const {
        std::lock_guard lock(mutex_);
        return listings_;
    }
    void holdSaves(bool hold) { setGate(saveGate_, hold); }
    int waitingReads() const { return waitingAt(readGate_); }
    // While closed, a watch waits before it stands.
    void holdWatches(bool hold) { setGate(watchGate_, hold); }
    int waitingWatches() const { return waitingAt(watchGate_); }

    // -- Copies in (uploads of this computer's files). Each copy takes away what it replaces
    // first, sends its scripted reports, waits while copies are held if its script says so (the
    // caller's cancellation ends the wait with CancellationError), then lands the source's bytes.
    void scriptCopy(std::vector<FileCopyProgress> reports, bool waits) {
        std::lock_guard lock(mutex_);
        // Scripts are used in order, one per copy. holdCopies() affects only copies whose script
        // has `waits` set.
        copyScripts_.push_back({std::move(reports), waits});
    }
    void holdCopies(bool hold) {
        {
            std::lock_guard lock(mutex_);
            copiesHeld_ = hold;
        }
        copyChanged_.notify_all();
    }
    int waitingCopies() const {
        std::lock_guard lock(mutex_);
        return copiesWaiting_;
    }
    FileCopy copyIn(const std::filesystem::path& source, const std::string& destination, bool replacing,
                    const FileCopyProgressHandler& progress) const override {
        // Without a queued script this stays at its defaults: no reports and no waiting.
        CopyScript script;
        std::optional<FileRemoval> replaced;
        {
            std::lock_guard lock(mutex_);
            throwIfFailing();
            if (files_.contains(destination)) {
                // Thrown before a script is taken, so a refused copy leaves its script for the
                // next one.
                if (!replacing) throw ProjectFileError::exists();
                // Gone from here on: while the copy reports or waits, the destination is missing,
                // and a cancelled copy does not bring the old file back.
                files_.erase(destination);
                replaced = FileRemoval{FileRemoval::Way::deleted, destination};
            }
            if (!copyScripts_.empty()) {
                script = std::move(copyScripts_.front());
                copyScripts_.pop_front();
            }
        }
        // The mutex is not recursive and is released here, so a handler may call this object, for
        // example to read contents() midway.
        for (const FileCopyProgress& report : script.reports) {
            if (progress) progress(report);
        }
        if (script.waits) {
            std::unique_lock lock(mutex_);
            ++copiesWaiting_;
            // The result is the condition's value at the end: false only when a stop was requested
            // while copies were still held. A stop that comes when they are not held lets the copy
            // land.
            const bool letGo = copyChanged_.wait(lock, Task::currentStopToken(), [&] { return !copiesHeld_; });
            --copiesWaiting_;
            if (!letGo) throw CancellationError{};
        }
        // Read after the wait, so the bytes that land are those the source holds when the copy is
        // let go.
        std::ifstream in(source, std::ios::binary);
        // The parentheses around the first iterator keep this line from being parsed as a function
        // declaration.
        Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::lock_guard lock(mutex_);
        files_[destination] = File{std::move(data), ++inodes_};
        return FileCopy{destination, replaced};
    }
    int waitingSaves() const { return waitingAt(saveGate_); }

    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    int saves() const {
        std::lock_guard lock(mutex_);
        return saves_;
    }

    // -- Watches: each call of eventsUnder or eventsFiles opens one, fed by emit().
    int watchesOpened() const {
        std::lock_guard lock(mutex_);
        // Counts the watches since the last endWatches(), including those whose consumer has gone;
        // one held at the gate is not counted yet.
        return int(watches_.size());
    }
    // Feeds every watch opened so far.
    void deliver(const ProjectFileEvent& event) {
        std::vector<Stream<ProjectFileEvent>::Continuation> watches;
        {
            std::lock_guard lock(mutex_);
            // Copied so that yielding happens without the mutex, and a consumer that reacts by
            // calling this object does not deadlock.
            watches = watches_;
        }
        for (const auto& watch : watches) watch.yield(event);
    }
    // Ends every open watch, as a watcher that gives up does.
    void endWatches() {
        std::vector<Stream<ProjectFileEvent>::Continuation> watches;
        {
            std::lock_guard lock(mutex_);
            // The swap empties the list, so later events go only to watches opened afterwards.
            watches.swap(watches_);
        }
        for (const auto& watch : watches) watch.finish();
    }

    std::optional<MachineID> machine() const override { return machine_; }
    std::string home() const override { return "/home/user"; }
    bool isCaseSensitive() const override { return caseSensitive_; }
    std::vector<std::string> protectedRoots() const override {
        std::lock_guard lock(mutex_);
        return protected_;
    }
    std::optional<ReadOnlyCause> readOnlyCause() const override {
        std::lock_guard lock(mutex_);
        return readOnly_;
    }
    FolderListing list(const std::string& folder, bool showingHidden) const override {
        std::unique_lock lock(mutex_);
        // Noted before the wait, so a test sees the request for a folder it is holding.
        listed_.push_back(folder);
        // Rises for every call, but the mutex is released only in a real wait, so other threads
        // see just the callers that are held.
        ++foldersWaiting_;
        changed_.wait(lock, [&] { return !heldFolders_.contains(folder); });
        --foldersWaiting_;
        // Checked after the wait: a failure set while the folder was held reaches the held caller.
        // It takes precedence over the folder's own failure, and that over its listing.
        throwIfFailing();
        if (const auto failed = folderFailures_.find(folder); failed != folderFailures_.end()) throw failed->second;
        const auto found = folders_.find(folder);
        if (found == folders_.end()) return {};
        FolderListing listing = found->second;
        // Filters the copy, so the stored listing keeps its hidden entries for a later call.
        if (!showingHidden) std::erase_if(listing.entries, [](const auto& entry) { return entry.isHidden; });
        return listing;
    }
    std::optional<FileStat> stat(const std::string& path) const override {
        std::lock_guard lock(mutex_);
        throwIfFailing();
        // Knows only the files; a folder given to setFolder() has no stat here.
        auto found = files_.find(path);
        if (found == files_.end()) return std::nullopt;
        return statOf(found->second);
    }
    std::optional<FilePeek> peek(const std::string&) const override { return std::nullopt; }
    std::optional<FileReading> read(const std::string& path, std::int64_t limit) const override {
        passGate(readGate_);
        std::lock_guard lock(mutex_);
        // Counted once past the gate, and also when the read then fails or finds no file.
        ++reads_;
        throwIfFailing();
        auto found = files_.find(path);
        if (found == files_.end()) return std::nullopt;
        // The limit is inclusive: with a limit of 10, a file of 10 bytes is complete and one of 11
        // is not.
        const bool complete = std::int64_t(found->second.data.size()) <= limit;
        Bytes data = complete ? found->second.data : Bytes(found->second.data.begin(), found->second.data.begin() + 8000);
        return FileReading{statOf(found->second), std::move(data), complete};
    }
    std::string resolve(const std::string& path) const override {
        std::lock_guard lock(mutex_);
        throwIfFailing();
        auto aliased = aliases_.find(path);
        return aliased == aliases_.end() ? path : aliased->second;
    }
    SaveOutcome save(const Bytes& data, const std::string& path, const SaveExpectation& expecting, bool splitting,
                     bool) const override {
        passGate(saveGate_);
        std::lock_guard lock(mutex_);
        ++saves_;
        throwIfFailing();
        // A scripted answer comes before the checks below, so neither the expected bytes nor the
        // link count matters to it.
        if (!scripted_.empty()) {
            ScriptedSave next = scripted_.front();
            scripted_.pop_front();
            if (next.landed) files_[path] = File{data, ++inodes_};
            return next.outcome;
        }
        auto found = files_.find(path);
        const std::optional<Bytes> current = found == files_.end() ? std::nullopt : std::optional(found->second.data);
        // A missing file compares as no bytes at all, which differs from an empty file. If the
        // file holds "b" and the caller expected "a", nothing is written and the answer carries
        // "b".
        if (current != expecting.bytes()) return SaveOutcome::changed(current);
        // With a link count of 2, a save without `splitting` answers hardLinked(2) and leaves the
        // file alone. With it, the file is replaced below by one whose count is 1 again.
        if (found != files_.end() && found->second.links > 1 && !splitting) return SaveOutcome::hardLinked(found->second.links);
        files_[path] = File{data, ++inodes_};
        return SaveOutcome::saved();
    }
    FileStat createEmpty(const std::string& path) const override {
        std::lock_guard lock(mutex_);
        files_[path] = File{{}, ++inodes_};
        return statOf(files_[path]);
    }
    ProjectFileListing listProject(const std::string& folder, bool) const override {
        passGate(listingGate_);
        std::lock_guard lock(mutex_);
        ++listings_;
        const auto found = listingsByFolder_.find(folder);
        return found == listingsByFolder_.end() ? ProjectFileListing{} : found->second;
    }
    // The paths are not used to filter: both kinds of watch receive every delivered event.
    Stream<ProjectFileEvent> eventsUnder(const std::vector<std::string>&) const override { return openWatch(); }
    Stream<ProjectFileEvent> eventsFiles(const std::vector<std::string>&) const override { return openWatch(); }

private:
    struct File {
        Bytes data;
        std::uint64_t inode = 0;
        std::int64_t links = 1;
    };
    struct Gate {
        bool closed = false;
        int waiting = 0;
    };

    static FileStat statOf(const File& file) {
        FileStat stat;
        stat.inode = file.inode;
        stat.size = std::int64_t(file.data.size());
        // Taken from the inode number and not from a clock, so a later write has a later time
        // however fast the test runs: the third file made has inode 3 and time 3.
        stat.modified = FileTime{std::int64_t(file.inode), 0};
        stat.linkCount = file.links;
        stat.isWritable = true;
        return stat;
    }
    // The caller must hold the mutex. Used by list, stat, read, resolve, save and copyIn.
    void throwIfFailing() const {
        if (failure_) throw *failure_;
    }
    void setGate(Gate& gate, bool hold) {
        {
            std::lock_guard lock(mutex_);
            gate.closed = hold;
        }
        changed_.notify_all();
    }
    int waitingAt(const Gate& gate) const {
        std::lock_guard lock(mutex_);
        return gate.waiting;
    }
    // Takes the mutex itself, so the caller must not hold it yet. The wait has no stop token and
    // ends only when the gate opens, so a test opens it before joining the caller.
    void passGate(Gate& gate) const {
        std::unique_lock lock(mutex_);
        ++gate.waiting;
        changed_.wait(lock, [&] { return !gate.closed; });
        --gate.waiting;
    }
    Stream<ProjectFileEvent> openWatch() const {
        passGate(watchGate_);
        auto made = Stream<ProjectFileEvent>::make();
        // Registered only now, after the gate: events delivered while the watch was held do not
        // reach it.
        std::lock_guard lock(mutex_);
        watches_.push_back(made.second);
        return std::move(made.first);
    }

    std::optional<MachineID> machine_;
    bool caseSensitive_;
    // Guards all the members that change after construction; the machine and the case setting do
    // not, and are read without it. Much of the state is mutable because the overrides are const
    // yet count, queue and write.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::map<std::string, File> files_;
    std::map<std::string, std::string> aliases_;
    mutable std::uint64_t inodes_ = 0;
    mutable std::deque<ScriptedSave> scripted_;
    mutable Gate readGate_;
    mutable Gate saveGate_;
    mutable Gate listingGate_;
    mutable Gate watchGate_;
    // A separate variable of the _any kind, since std::condition_variable has no wait that takes a
    // stop token.
    mutable std::condition_variable_any copyChanged_;
    struct CopyScript {
        std::vector<FileCopyProgress> reports;
        bool waits = false;
    };
    mutable std::deque<CopyScript> copyScripts_;
    bool copiesHeld_ = false;
    mutable int copiesWaiting_ = 0;
    mutable std::map<std::string, ProjectFileListing> listingsByFolder_;
    mutable int listings_ = 0;
    mutable int reads_ = 0;
    mutable int saves_ = 0;
    mutable std::vector<Stream<ProjectFileEvent>::Continuation> watches_;
    std::map<std::string, FolderListing> folders_;
    std::map<std::string, ProjectFileError> folderFailures_;
    std::set<std::string> heldFolders_;
    mutable std::vector<std::string> listed_;
    mutable int foldersWaiting_ = 0;
    std::vector<std::string> protected_;
    std::optional<ReadOnlyCause> readOnly_;
    std::optional<ProjectFileError> failure_;
};

}  // namespace kestrow::testing
