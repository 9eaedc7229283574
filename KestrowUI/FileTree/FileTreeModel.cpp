/*
 * Keeps a tree of file nodes in step with the folders of one project root, on this computer or on
 * a machine, reading a folder when its children are first asked for. A query such as `children` or
 * `rows` starts a read and returns what is known so far; the read lists and sorts off the main
 * thread, and `finish` then matches the result against the nodes already there and reports through
 * `onChange`. Nodes are found again by key in `folders_`, while `reads_`, `slow_`, the unread sets
 * and the notice rows are held per node address. Reads of one folder are chained, and a serial
 * tells the latest from those before it. The model can be destroyed while a coroutine is
 * suspended, so code that uses it after a wait asks its owner guard first.
 */
#include "KestrowUI/FileTree/FileTreeModel.h"

#include "KestrowBase/InParallel.h"
#include "KestrowCore/Files/LocalizedStandardOrder.h"
#include "KestrowCore/Tunables/FolderListingTunables.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Editor/FileSystems.h"
#include "KestrowUI/FileTree/FileTreeWording.h"

#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace kestrow {

// The first call wins: `runRead` completes with the real result, and the later `complete(false)`
// from `CompletesOnExit` finds `done` set and changes nothing. The list is moved out before anyone
// is resumed, so each waiter is scheduled once.
void FileTreeModel::Read::complete(bool changed) {
    if (done) return;
    done = true;
    value = changed;
    slowTimer.cancel();
    auto waiting = std::move(waiters);
    waiters.clear();
    // Resumed on the next turn, so that nobody runs inside the answer being applied.
    for (auto handle : waiting) QTimer::singleShot(0, [handle] { handle.resume(); });
}

// One entry of a listing as the tree shows it, its node made off the main thread, so that the
// window's thread only matches it against the folder's rows: a row of the same name and kind
// keeps its node and takes the entry of this one.
struct FileTreeModel::Listed {
    // Null for an entry that is always left out; `listedEntries` erases those before it compares
    // or returns anything.
    std::shared_ptr<FileNode> node;
    // What the main thread asks of each entry, beside the node: a first listing's nodes are
    // taken as they are, untouched there.
    bool isHidden = false;
    bool isDirectory = false;
};

// Filled off the main thread by the lambda in `runRead`, then applied on the window's thread by
// `finish`. Either `error` is set or `listing` has a value, and `finish` relies on that when it
// dereferences `listing` after the error branch.
struct FileTreeModel::Answer {
    // Without its entries, which are in `listed`.
    std::optional<FolderListing> listing;
    // Sorted, without the names the tree never shows; hidden ones still in.
    std::vector<Listed> listed;
    // How many entries the listing gave.
    std::size_t entryCount = 0;
    std::exception_ptr error;
    // Whether the root's file system tells names apart by case, when it was asked.
    std::optional<bool> caseSensitive;
    // Asked together with the case rule, so it stays empty on later reads, and an empty value
    // leaves the roots already held as they are.
    std::optional<std::vector<std::string>> protectedRoots;
    // A root that could not be listed because no folder is there any more.
    bool rootGone = false;
};

namespace {

// Finishes a read however its body ends (an answer, a cancellation, a gone tree).
struct CompletesOnExit {
    std::function<void()> complete;
    ~CompletesOnExit() { complete(); }
};

// Whole names are compared, so the test for `.git` does not take `.gitignore` with it. This holds
// whatever the setting for hidden files is.
bool isAlwaysLeftOut(const std::string& name) {
    return name == ".git" || name == ".DS_Store" || ProjectDirectory::isTransient(name);
}

// An exception pointer can be looked into only by throwing it again. It must not be null, since
// rethrowing a null one is undefined. An exception of another type gives no value, which callers
// treat as an ordinary failure.
std::optional<ProjectFileError> projectError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ProjectFileError& projectError) {
        return projectError;
    } catch (...) {
        return std::nullopt;
    }
}

// Whether a folder whose listing failed with `error` is gone: no folder is there any more. One
// that could not be looked at, or whose computer did not answer, is not known to be gone.
bool isGone(const ProjectFileSystem& fileSystem, const std::string& path, const std::exception_ptr& error) {
    // Other kinds, such as a lost connection, say nothing about the folder, so they end here
    // without a second question to the file system.
    const std::optional<ProjectFileError> failure = projectError(error);
    if (!failure || failure->kind() != ProjectFileError::Kind::failed) return false;
    try {
        const std::optional<FileStat> stat = fileSystem.stat(path);
        // A file now standing where the folder was counts as gone too.
        return !stat || stat->kind != FileStat::Kind::folder;
    } catch (...) {
        return false;
    }
}

}  // namespace

// `root_` copies the path out of `location` before `location_` moves from it. Members are
// initialized in the order of their declaration, not of this list, so `root_` has to be declared
// before `location_`.
FileTreeModel::FileTreeModel(FileLocation location, bool showsHidden, std::shared_ptr<const ProjectFileSystem> fileSystem,
                             std::shared_ptr<AwaitableClock> clock, Timing timing)
    : root_(location.path),
      location_(std::move(location)),
      fileSystem_(std::move(fileSystem)),
      clock_(std::move(clock)),
      timing_(timing),
      showsHidden_(showsHidden) {
    // On a machine the file system's answer is a value it holds; on this computer the first read
    // asks the root's own file system off the main thread.
    if (isOnMachine() && fileSystem_) caseSensitive_ = fileSystem_->isCaseSensitive();
    // Made after the case rule is set, because the node takes `folds()` as it is at this moment.
    FileNode::Entry entry;
    entry.listedPath = root_.string();
    entry.name = FilePathText::name(location_.path);
    entry.isDirectory = true;
    rootNode_ = std::make_shared<FileNode>(std::move(entry), std::weak_ptr<FileNode>{}, std::string{}, location_.machine,
                                           folds());
    rootNode_->isExpanded = true;
    // The root's key is the empty string, so its children's keys carry no leading slash: `src`,
    // then `src/main.cpp`.
    folders_[""] = rootNode_;
}

// Completing the jobs by hand wakes whoever still waits on a read, with "nothing changed", rather
// than leaving them suspended. They resume on a later turn, when this object is gone, which is why
// they check a guard before using it.
FileTreeModel::~FileTreeModel() {
    stopWatching();
    for (auto& task : work_) task.cancel();
    for (auto& [node, job] : reads_) {
        job->body.cancel();
        job->complete(false);
    }
}

WorkspaceFiles::TreeMaker FileTreeModel::maker(std::shared_ptr<AwaitableClock> clock) {
    return [clock](const FileLocation& location, const std::optional<std::filesystem::path>&, bool showsHidden,
                   std::shared_ptr<const ProjectFileSystem> fileSystem) -> std::shared_ptr<WorkspaceFiles::Tree> {
        return std::make_shared<FileTreeModel>(location, showsHidden, std::move(fileSystem), clock);
    };
}

std::optional<std::filesystem::path> FileTreeModel::rootURL() const {
    if (isOnMachine()) return std::nullopt;
    return root_;
}

// While the case rule is unknown, names count as distinct by case. `runRead` falls back the same
// way with `value_or(true)`, so the keys of the nodes and the lookups agree.
bool FileTreeModel::folds() const {
    return caseSensitive_ ? !*caseSensitive_ : false;
}

std::string FileTreeModel::folded(const std::string& text) const {
    return folds() ? ProjectFileSystem::matchKey(text, false) : text;
}

// A read in flight counts, so asking twice starts one read. After a failed read the root has an
// empty list of children and counts as read; if its machine was away on the first read, the
// children stay unset and `readRoot` tries again.
bool FileTreeModel::hasReadRoot() const {
    return rootNode_->children.has_value() || reads_.contains(rootNode_.get());
}

void FileTreeModel::readRoot() {
    if (!hasReadRoot()) read(rootNode_, false);
}

std::shared_ptr<FileNode> FileTreeModel::folder(const std::string& key) const {
    const auto found = folders_.find(key);
    return found == folders_.end() ? nullptr : found->second;
}

// Compares the node itself, not just its key: a folder removed and made again under the same name
// has a new node, and the old one is no longer current although its key is found.
bool FileTreeModel::isCurrent(const std::shared_ptr<FileNode>& node) const {
    return folder(node->key) == node;
}

// The slash added to the root keeps neighbours apart: with `/usr` protected, `/usr/lib` is inside
// it and `/usr2` is not. A root of `/` is tested by itself, since adding a slash would give `//`,
// which no ordinary path starts with.
bool FileTreeModel::isProtected(const FileNode& node) const {
    if (node.machine) return false;
    const std::string path = node.resolvedKey().path;
    return std::any_of(protectedRoots_.begin(), protectedRoots_.end(), [&](const std::string& root) {
        return path == root || root == "/" || path.starts_with(root + "/");
    });
}

bool FileTreeModel::isBeingRead(const FileNode& node) const {
    return reads_.contains(&node);
}

// -- Queries.

std::vector<std::shared_ptr<FileNode>> FileTreeModel::children(const std::shared_ptr<FileNode>& node) {
    if (node->children) return *node->children;
    // A folder left unread because its machine was away, or had too many terminals open, is not
    // asked for again by a mere query. Otherwise each redraw of its notice would start another
    // read that fails.
    if (!unreadWhileAway_.contains(node.get()) && !unreadForTerminals_.contains(node.get())) read(node, false);
    return {};
}

std::vector<std::shared_ptr<FileTreeItem>> FileTreeModel::rows(const std::shared_ptr<FileNode>& node) {
    // Called for its side effect of starting the first read. The notices are looked up after it,
    // and rows are then built from whatever is there, notices last.
    if (!node->children) children(node);
    const auto found = noticeRows_.find(node.get());
    const std::size_t noticeCount = found == noticeRows_.end() ? 0 : found->second.size();
    std::vector<std::shared_ptr<FileTreeItem>> items;
    items.reserve((node->children ? node->children->size() : 0) + noticeCount);
    if (node->children) items.assign(node->children->begin(), node->children->end());
    if (found != noticeRows_.end()) items.insert(items.end(), found->second.begin(), found->second.end());
    return items;
}

std::vector<std::shared_ptr<FileNotice>> FileTreeModel::notices(const FileNode& node) const {
    const auto found = noticeRows_.find(&node);
    return found == noticeRows_.end() ? std::vector<std::shared_ptr<FileNotice>>{} : found->second;
}

std::optional<std::string> FileTreeModel::problem(const FileNode& node) const {
    const auto found = problems_.find(node.key);
    if (found == problems_.end()) return std::nullopt;
    return found->second;
}

bool FileTreeModel::isReadingSlowly(const FileNode& node) const {
    return slow_.contains(&node);
}

std::optional<std::string> FileTreeModel::rootRefreshLine() const {
    (void)rootListings_.get();
    const auto refresh = rootNode_ ? slowRefresh(*rootNode_) : std::nullopt;
    if (!refresh) return std::nullopt;
    return FileTreeWording::refreshedEvery(refresh->first, refresh->second);
}

// Applies to machines alone, and only above the threshold: a folder with exactly
// `slowRefreshEntries` entries still gives no value. The count is that of the last successful
// listing, including entries the tree does not show.
std::optional<std::pair<int, std::size_t>> FileTreeModel::slowRefresh(const FileNode& node) const {
    if (!isOnMachine()) return std::nullopt;
    const auto found = entryCounts_.find(node.key);
    if (found == entryCounts_.end() || found->second <= slowRefreshEntries) return std::nullopt;
    return std::pair{slowRefreshSeconds, found->second};
}

// Joins a read in flight instead of returning the rows it is about to replace. A read that fails
// or is cancelled gives what the node then holds, which may be an empty list.
QCoro::Task<std::vector<std::shared_ptr<FileNode>>> FileTreeModel::loadChildren(std::shared_ptr<FileNode> node) {
    if (node->children && !reads_.contains(node.get())) {
        std::vector<std::shared_ptr<FileNode>> listed = *node->children;
        co_return listed;
    }
    // Taken before the wait, since the model may be destroyed during it. The node is kept alive by
    // the parameter.
    auto guard = guardOwner(this);
    ReadAwaiter waiting{read(node, false)};
    co_await waiting;
    std::vector<std::shared_ptr<FileNode>> listed;
    if (!guard.gone() && node->children) listed = *node->children;
    co_return listed;
}

// A folder that was never asked for is left unread and reports no change. One with a read in
// flight gets a second read behind it, because the first may have looked at the folder before the
// change that led to this call.
QCoro::Task<bool> FileTreeModel::refresh(std::shared_ptr<FileNode> node) {
    if (!node->children && !reads_.contains(node.get())) co_return false;
    ReadAwaiter waiting{read(node, true)};
    const bool changed = co_await waiting;
    co_return changed;
}

void FileTreeModel::setShowsHidden(bool shows) {
    if (shows == showsHidden_) return;
    // Stored before the refresh, as a read takes the setting at the moment it starts running.
    showsHidden_ = shows;
    refreshEverything();
}

// -- Reading.

std::shared_ptr<FileTreeModel::Read> FileTreeModel::read(const std::shared_ptr<FileNode>& node, bool again) {
    const auto inFlight = reads_.find(node.get());
    if (!again && inFlight != reads_.end()) {
        // Whoever joins it goes on to the outline's rows once it ends: they must be there.
        inFlight->second->heldForFlush = false;
        return inFlight->second;
    }
    // With `again`, the read in flight is not cancelled: the new job waits for it and takes its
    // place in `reads_`. If job 5 is running and job 6 is asked for, whoever joins from now on
    // waits for 6.
    std::shared_ptr<Read> previous = inFlight == reads_.end() ? nullptr : inFlight->second;
    auto job = std::make_shared<Read>();
    job->serial = ++readSerial_;
    reads_[node.get()] = job;
    job->body = UITask([this, job, node, previous](std::stop_token stop) { return runRead(job, node, previous, stop); },
                       "file tree read");
    // Weak, because the job owns this timer: a strong pointer here would have the job keep itself
    // alive.
    std::weak_ptr<Read> weakJob = job;
    job->slowTimer =
        UITask([this, weakJob, node](std::stop_token stop) { return markSlowLater(weakJob, node, stop); }, "slow read mark");
    return job;
}

// Runs one listing from start to end: wait for the earlier read, settle the path, list in the
// background, apply the answer, then wake the waiters. After each wait the guard is asked before a
// member is touched.
QCoro::Task<> FileTreeModel::runRead(std::shared_ptr<Read> job, std::shared_ptr<FileNode> node,
                                     std::shared_ptr<Read> previous, std::stop_token stop) {
    CompletesOnExit completes{[job] { job->complete(false); }};
    auto guard = guardOwner(this);
    // What the read lists with is taken when it was asked for, whatever changes meanwhile.
    const bool showingHidden = showsHidden_;
    const std::shared_ptr<const ProjectFileSystem> fileSystem = fileSystem_;
    const bool isRootOnMachine = isOnMachine() && node == rootNode_;
    std::optional<std::string> path;
    // Below a machine's root the folder is listed by its resolved path when one is known,
    // otherwise by the path the tree shows.
    if (isOnMachine() && node != rootNode_) path = node->resolvedPath;
    if (!path) path = node->path();
    if (previous) {
        // One folder's listings never overlap, and answer in the order they were asked.
        ReadAwaiter earlier{previous};
        co_await earlier;
        if (guard.gone()) co_return;
    }
    // When resolving fails, `path` keeps the root's own path and the listing is tried with that.
    if (isRootOnMachine) {
        const std::optional<std::string> resolved = co_await resolvedRoot(fileSystem);
        if (guard.gone()) co_return;
        if (resolved) path = resolved;
    }
    // Decided after the wait above, since the earlier read may just have brought the case rule.
    const bool askCase = !caseSensitive_ && !isOnMachine();
    const std::string rootPath = location_.path;
    const std::string listed = *path;
    const std::optional<bool> knownCase = caseSensitive_;
    const std::optional<MachineID> machine = location_.machine;
    const std::string folderKey = node->key;
    // The entries' shown paths are built on this one, not on `listed`, so that on a machine a
    // folder reached through a link keeps the path it has in the tree.
    const std::string folderPath = node->path();
    const std::weak_ptr<FileNode> folder = node;
    const bool isRoot = node == rootNode_;
    // Works on copies alone and never on `this`, since it runs off the main thread and may outlast
    // the model. The folder is passed weakly and is only handed on to the new nodes as their
    // parent.
    auto list = [fileSystem, listed, showingHidden, askCase, rootPath, knownCase, machine, folder, folderKey,
                 folderPath, isRoot]() {
        Answer answer;
        if (!fileSystem) {
            answer.error = std::make_exception_ptr(ProjectFileError::failed("the files of this computer can't be read yet"));
            return answer;
        }
        try {
            if (askCase) {
                // Asked before the listing, so that the answer survives in `answer` even if `list`
                // throws, and `runRead` applies it along with the error.
                answer.caseSensitive = fileSystem->isCaseSensitiveAt(rootPath);
                answer.protectedRoots = fileSystem->protectedRoots();
            }
            answer.listing = fileSystem->list(listed, showingHidden);
        } catch (...) {
            answer.error = std::current_exception();
            if (isRoot) answer.rootGone = isGone(*fileSystem, listed, answer.error);
            return answer;
        }
        // The case rule the tree holds once this answer is applied (it never changes once known).
        const std::optional<bool> sensitivity = knownCase ? knownCase : answer.caseSensitive;
        answer.entryCount = answer.listing->entries.size();
        answer.listed = listedEntries(*answer.listing, machine, folder, folderKey, folderPath,
                                      sensitivity.value_or(true));
        // Their strings have been moved into the nodes by now. Clearing here frees what is left of
        // a large listing off the window's thread.
        answer.listing->entries.clear();
        return answer;
    };
    Answer answer = co_await inBackground(stop, list);
    if (guard.gone()) co_return;
    // Tested again because another folder's read may have settled the rule while this one was in
    // the background.
    if (answer.caseSensitive && !caseSensitive_) caseSensitive_ = answer.caseSensitive;
    if (answer.protectedRoots) protectedRoots_ = *answer.protectedRoots;
    // Set just around `finish`, which does not suspend, so `changed` sees the flag for this read
    // and no other.
    finishingHeldRead_ = job->heldForFlush;
    const bool changed = finish(node, job->serial, answer);
    finishingHeldRead_ = false;
    // Comes after `finish`, so that a waiter finds the node's new children in place when it
    // resumes.
    job->complete(changed);
}

QCoro::Task<> FileTreeModel::markSlowLater(std::weak_ptr<Read> weakJob, std::shared_ptr<FileNode> node,
                                           std::stop_token stop) {
    auto guard = guardOwner(this);
    co_await clock_->sleep(timing_.slowMark, stop);
    auto job = weakJob.lock();
    if (guard.gone() || !job || job->done) co_return;
    // The job must still be the latest for its folder. If a newer read has taken its place, that
    // one has a timer of its own, and marking the folder is left to it.
    const auto current = reads_.find(node.get());
    if (current == reads_.end() || current->second->serial != job->serial) co_return;
    // A slow read holds back none of the changes read before it.
    tellHeldChanges();
    if (slow_.insert(node.get()).second && onProgressChange) onProgressChange(node);
}

// The path is remembered once resolved, so later reads of the root skip the question.
QCoro::Task<std::optional<std::string>> FileTreeModel::resolvedRoot(std::shared_ptr<const ProjectFileSystem> fileSystem) {
    if (resolvedRootPath_) {
        std::optional<std::string> known = resolvedRootPath_;
        co_return known;
    }
    auto guard = guardOwner(this);
    const std::string path = location_.path;
    auto resolve = [fileSystem, path]() -> std::optional<std::string> {
        try {
            return FilePathText::trimmed(fileSystem->resolve(path));
        } catch (...) {
            return std::nullopt;
        }
    };
    const std::optional<std::string> resolved = co_await inBackground(resolve);
    // A failed resolution is tried again with the next read of the root.
    if (!guard.gone() && resolved) resolvedRootPath_ = resolved;
    co_return resolved;
}

// Applies an answer to its folder. The result is what `refresh` hands back: true when a folder is
// listed for the first time or its rows differ, false when nothing changed or only the notices
// did, though `onChange` is told in that last case too.
bool FileTreeModel::finish(const std::shared_ptr<FileNode>& node, std::int64_t serial, Answer& answer) {
    bool wasSlow = false;
    const auto current = reads_.find(node.get());
    // An older read leaves the entry of a newer one alone: if job 5 ends while job 6 is queued,
    // the folder still counts as being read.
    if (current != reads_.end() && current->second->serial == serial) {
        reads_.erase(current);
        wasSlow = slow_.erase(node.get()) > 0;
    }
    const bool wasListed = node->children.has_value();
    const std::vector<std::shared_ptr<FileNode>> old = wasListed ? *node->children : std::vector<std::shared_ptr<FileNode>>{};
    if (node == rootNode_) rootGone_.set(answer.rootGone);

    if (answer.error) {
        const std::optional<ProjectFileError> error = projectError(answer.error);
        const bool away = error && (error->kind() == ProjectFileError::Kind::notConnected ||
                                    error->kind() == ProjectFileError::Kind::noAnswer);
        const bool terminals = error && error->kind() == ProjectFileError::Kind::tooManyChannels;
        if (away || terminals) {
            // A machine that went away leaves what was listed as it was.
            if (wasListed || !isOnMachine()) return nothingChanged(node, wasSlow);
            (terminals ? unreadForTerminals_ : unreadWhileAway_).insert(node.get());
            const FileNotice::Kind kind = terminals ? FileNotice::Kind{FileNotice::TooManyTerminals{}}
                                                    : FileNotice::Kind{FileNotice::UnreadWhileAway{}};
            if (!setNotices({kind}, node)) return nothingChanged(node, wasSlow);
            changed(node, false);
            return false;
        }
        const std::string wording = underlyingText(answer.error);
        problems_[node->key] = wording;
        unreadWhileAway_.erase(node.get());
        unreadForTerminals_.erase(node.get());
        for (const auto& child : old) forgetFolders(child);
        // Set to an empty list rather than unset, so the folder counts as read and a query does
        // not start the same failing read again.
        node->children = std::vector<std::shared_ptr<FileNode>>{};
        bool noticesChanged = false;
        if (isOnMachine()) noticesChanged = setNotices({FileNotice::CantBeRead{wording}}, node);
        if (!wasListed) return changed(node, false);
        // A folder that was empty before and fails with the same notice looks the same as it did,
        // so just a slow mark may need taking back.
        if (old.empty() && !noticesChanged) return nothingChanged(node, wasSlow);
        changed(node, !old.empty());
        return !old.empty();
    }

    const FolderListing& listing = *answer.listing;
    problems_.erase(node->key);
    unreadWhileAway_.erase(node.get());
    unreadForTerminals_.erase(node.get());
    // Counts hidden, left-out and unshowable entries as well, as they cost the machine the same
    // work: 900 entries given and 3 that can't be shown make 903.
    if (isOnMachine()) entryCounts_[node->key] = answer.entryCount + listing.unshownCount;
    if (isOnMachine() && node == rootNode_) rootListings_.set(rootListings_.get() + 1);
    // Must run before the old children are forgotten: it reuses nodes that are still valid, and
    // `kept` then tells those from the ones that went away.
    std::vector<std::shared_ptr<FileNode>> fresh = nodes(answer.listed, node);
    // A first listing has nothing to compare with.
    std::unordered_set<const FileNode*> kept;
    if (!old.empty()) {
        kept.reserve(fresh.size());
        for (const auto& child : fresh) kept.insert(child.get());
    }
    bool removed = false;
    for (const auto& child : old) {
        if (kept.contains(child.get())) continue;
        removed = true;
        forgetFolders(child);
    }
    node->children = std::move(fresh);
    const bool noticesChanged = setNotices(noticeKinds(listing), node);
    if (!wasListed) return changed(node, removed);
    // Names are compared in order, so an added, renamed or moved row differs, while a new size or
    // date on a kept node does not. A file replaced by a folder of the same name passes this test
    // and is caught by `removed` below.
    const bool namesDiffer =
        !std::equal(old.begin(), old.end(), node->children->begin(), node->children->end(),
                    [](const auto& a, const auto& b) { return a->name() == b->name(); });
    if (namesDiffer) return changed(node, removed);
    if (!removed && !noticesChanged) return nothingChanged(node, wasSlow);
    changed(node, removed);
    return removed;
}

// The folder's slow mark was taken off in `finish`. As no change is announced here, this is what
// lets the row drop its mark.
bool FileTreeModel::nothingChanged(const std::shared_ptr<FileNode>& node, bool wasSlow) {
    if (wasSlow && onProgressChange) onProgressChange(node);
    return false;
}

// The return value is constant, so that `finish` can report and return in one statement. A held
// read's folder is queued once however often it changes, and `tellHeldChanges` reports the queue
// in the order of first change.
bool FileTreeModel::changed(const std::shared_ptr<FileNode>& node, bool removed) {
    if (removed && isFollowing_) followShownFolders();
    if (finishingHeldRead_) {
        if (std::find(heldChanges_.begin(), heldChanges_.end(), node) == heldChanges_.end()) heldChanges_.push_back(node);
    } else {
        tellChange(node);
    }
    return true;
}

void FileTreeModel::tellChange(const std::shared_ptr<FileNode>& node) {
    // Null stands for the root, meaning the top level of the tree.
    if (onChange) onChange(node == rootNode_ ? nullptr : node);
}

void FileTreeModel::tellHeldChanges() {
    // The queue is emptied before the first callback, so a change held during a callback lands in
    // the new queue and does not disturb this loop.
    for (const auto& node : std::exchange(heldChanges_, {})) tellChange(node);
}

std::vector<FileTreeModel::Listed> FileTreeModel::listedEntries(FolderListing& listing,
                                                               const std::optional<MachineID>& machine,
                                                               const std::weak_ptr<FileNode>& folder,
                                                               const std::string& folderKey,
                                                               const std::string& folderPath, bool caseSensitive) {
    // Each entry costs a handful of strings and a node: a large folder shares them out among a few
    // threads, in chunks each takes as it comes free.
    //
    // Listings come in this order already, this computer's and a machine's: checking it costs one
    // comparison per entry, sorting again some fourteen. Each chunk checks its own neighbours, and
    // the pairs across chunks are checked once every chunk is made.
    const auto before = [](const Listed& a, const Listed& b) {
        const FileNode::Entry& first = a.node->entry;
        const FileNode::Entry& second = b.node->entry;
        if (first.isDirectory != second.isDirectory) return first.isDirectory;
        return localizedStandardCompare(first.name, second.name) < 0;
    };
    const std::size_t count = listing.entries.size();
    const std::size_t chunk = FolderListingTunables::entriesPerChunk;
    // Left out: no node.
    std::vector<Listed> listed(count);
    // One flag per chunk, rounded up: 10 entries in chunks of 4 give (10 + 3) / 4 = 3. They are
    // `char` because the threads write to neighbouring elements at the same time, which
    // `std::vector<bool>` does not allow.
    std::vector<char> chunkInOrder((count + chunk - 1) / chunk, 1);
    std::vector<char> chunkLeavesOut(chunkInOrder.size(), 0);
    const auto make = [&](unsigned, std::size_t first, std::size_t last) {
        // The last entry kept in this chunk. Left-out names are skipped, so two entries on either
        // side of one are still compared.
        const Listed* previous = nullptr;
        for (std::size_t index = first; index < last; ++index) {
            FolderListing::Entry& entry = listing.entries[index];
            if (isAlwaysLeftOut(entry.name)) {
                chunkLeavesOut[first / chunk] = 1;
                continue;
            }
            Listed& item = listed[index];
            FileNode::Entry shown;
            shown.listedPath = machine ? FilePathText::joined(folderPath, entry.name) : std::move(entry.path);
            shown.isDirectory = entry.stat.kind == FileStat::Kind::folder;
            shown.isSymbolicLink = entry.stat.linkTarget.has_value();
            shown.isHidden = entry.isHidden;
            // Built from `entry.name` before that is moved into `shown` below. In folder `src`,
            // the file `Main.cpp` gets the key `src/Main.cpp`, or `src/` and the match key of its
            // name where case is folded.
            std::string key;
            if (caseSensitive) {
                key.reserve(folderKey.size() + 1 + entry.name.size());
                if (!folderKey.empty()) key.append(folderKey).append(1, '/');
                key.append(entry.name);
            } else {
                const std::string name = ProjectFileSystem::matchKey(entry.name, false);
                key = folderKey.empty() ? name : folderKey + "/" + name;
            }
            shown.name = std::move(entry.name);
            // Read from `shown` before the node takes it over, as is `isLink` below.
            item.isHidden = shown.isHidden;
            item.isDirectory = shown.isDirectory;
            const bool isLink = shown.isSymbolicLink;
            item.node = std::make_shared<FileNode>(std::move(shown), folder, std::move(key), machine, !caseSensitive);
            std::optional<FileKey> resolvedKey;
            if (entry.resolvedPath) {
                std::string resolved = FilePathText::trimmed(*entry.resolvedPath);
                // Only a link's or a machine's entry shows its resolved path; the others are
                // known by it alone.
                if (machine) {
                    // The key is made from `resolved` before the string is moved into the node,
                    // here and in the branch for links.
                    resolvedKey = FileKey{machine, ProjectFileSystem::matchKey(resolved, caseSensitive)};
                    item.node->resolvedPath = std::move(resolved);
                } else if (isLink) {
                    resolvedKey = FileKey{machine, ProjectFileSystem::matchKey(resolved, caseSensitive)};
                    item.node->linkDestination = std::move(resolved);
                } else {
                    resolvedKey = FileKey{machine, caseSensitive ? std::move(resolved)
                                                                 : ProjectFileSystem::matchKey(resolved, false)};
                }
            }
            item.node->setResolved(std::move(resolvedKey));
            if (previous && before(item, *previous)) chunkInOrder[first / chunk] = 0;
            previous = &item;
        }
    };
    const unsigned workers =
        parallelWorkers(count, FolderListingTunables::entriesForHelpers, FolderListingTunables::mostHelpers);
    inParallelChunks(count, workers, chunk, "file tree listing", make, [](unsigned) {});
    if (std::any_of(chunkLeavesOut.begin(), chunkLeavesOut.end(), [](char leaves) { return leaves != 0; })) {
        // Has to happen before any comparison below, since `before` follows each item's node.
        std::erase_if(listed, [](const Listed& item) { return !item.node; });
    }
    // The first entry of each chunk after the last one before it; with some left out, every pair.
    bool inOrder = std::all_of(chunkInOrder.begin(), chunkInOrder.end(), [](char ordered) { return ordered != 0; });
    // With nothing left out, the chunks' edges are where they were: for 10 entries in chunks of 4,
    // the pairs 3–4 and 7–8 are checked. After an erase the positions have shifted and the edges
    // are lost, so a step of 1 checks all pairs.
    const std::size_t step = listed.size() == count ? chunk : 1;
    for (std::size_t index = step; inOrder && index < listed.size(); index += step) {
        if (before(listed[index], listed[index - 1])) inOrder = false;
    }
    if (!inOrder) std::stable_sort(listed.begin(), listed.end(), before);
    return listed;
}

// Builds the new children in listing order, keeping the old node for a name of the same kind, so
// that its expansion and its own children stay. New folders are entered in `folders_` here; files
// are not.
std::vector<std::shared_ptr<FileNode>> FileTreeModel::nodes(std::vector<Listed>& listed,
                                                            const std::shared_ptr<FileNode>& folder) {
    std::map<std::string, std::shared_ptr<FileNode>> current;
    if (folder->children) {
        for (const auto& child : *folder->children) current.emplace(child->name(), child);
    }
    std::vector<std::shared_ptr<FileNode>> made;
    made.reserve(listed.size());
    for (auto& item : listed) {
        // Uses the setting as it is now, not as it was when the read began, so hidden entries are
        // dropped if the setting was turned off meanwhile.
        if (!showsHidden_ && item.isHidden) continue;
        const auto same = current.empty() ? current.end() : current.find(item.node->name());
        // A file that became a folder, or the reverse, gets a new node, and `finish` sees the old
        // one as removed.
        if (same != current.end() && same->second->isDirectory() == item.isDirectory) {
            same->second->takeListing(std::move(*item.node));
            made.push_back(same->second);
            continue;
        }
        if (item.isDirectory) folders_[item.node->key] = item.node;
        made.push_back(std::move(item.node));
    }
    return made;
}

std::vector<FileNotice::Kind> FileTreeModel::noticeKinds(const FolderListing& listing) const {
    std::vector<FileNotice::Kind> kinds;
    if (!isOnMachine()) return kinds;
    if (listing.unshownCount > 0) kinds.emplace_back(FileNotice::NamesCantBeShown{listing.unshownCount});
    // The listing's own notice is dropped when it says what the notice above already says.
    if (listing.notice && *listing.notice != FileTreeWording::namesCantBeShown(listing.unshownCount)) {
        kinds.emplace_back(FileNotice::ListingNotice{*listing.notice});
    }
    return kinds;
}

// Returns whether the rows changed; the same kinds in another order count as a change. Rows whose
// kind is still present keep their object, so a view that knows them by pointer does not lose
// them.
bool FileTreeModel::setNotices(const std::vector<FileNotice::Kind>& kinds, const std::shared_ptr<FileNode>& folder) {
    const auto current = notices(*folder);
    const bool same = std::equal(current.begin(), current.end(), kinds.begin(), kinds.end(),
                                 [](const auto& row, const auto& kind) { return row->kind == kind; });
    if (same) return false;
    if (kinds.empty()) {
        noticeRows_.erase(folder.get());
        return true;
    }
    std::vector<std::shared_ptr<FileNotice>> rows;
    for (const auto& kind : kinds) {
        const auto reused = std::find_if(current.begin(), current.end(), [&](const auto& row) { return row->kind == kind; });
        rows.push_back(reused != current.end() ? *reused : std::make_shared<FileNotice>(kind, folder));
    }
    noticeRows_[folder.get()] = std::move(rows);
    return true;
}

// Drops what the model holds about a folder that left the tree, and about the folders below it.
void FileTreeModel::forgetFolders(const std::shared_ptr<FileNode>& node) {
    if (!node->isDirectory()) return;
    const auto found = folders_.find(node->key);
    // The key may already belong to a newer node, because `nodes` enters new folders before the
    // old ones are forgotten. Where case is folded, renaming `Src` to `src` gives a new node under
    // the same key, and erasing by key alone would lose it.
    if (found != folders_.end() && found->second == node) {
        folders_.erase(found);
        entryCounts_.erase(node->key);
    }
    noticeRows_.erase(node.get());
    unreadWhileAway_.erase(node.get());
    unreadForTerminals_.erase(node.get());
    if (node->children) {
        for (const auto& child : *node->children) forgetFolders(child);
    }
}

}  // namespace kestrow
