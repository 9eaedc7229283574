#pragma once

#include "KestrowModel/FolderListing.h"
#include "KestrowModel/ProjectFileEvent.h"
#include "KestrowModel/ProjectFileSystem.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/FileTree/FileNode.h"
#include "KestrowUI/FileTree/FileTreeHint.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrow {

// The waits of a file tree.
struct FileTreeTiming {
    // A read not answered by then is marked as reading slowly.
    std::chrono::milliseconds slowMark{150};
    // Changes are flushed this long after the first one of a burst.
    std::chrono::milliseconds debounce{150};
    // How long the watcher behind a tree of this computer may gather changes. It delivers a
    // burst's first change at once and the rest a gathering later, so a gathering longer than
    // the debounce splits a burst in two and reads its first folders twice.
    static constexpr std::chrono::milliseconds watchLatency{50};
    // After a watch ends on its own it is made again after this, doubling up to the longest.
    std::chrono::milliseconds firstRetry{1000};
    std::chrono::milliseconds longestRetry{60000};
};

// The file tree of one root folder, on this computer or on a machine: folders read lazily
// through the root's ProjectFileSystem, child nodes and notice rows, refreshes, moves, the open
// folders, and the following of changes on disk with a debounced re-read. Main thread only; every
// task it starts holds it weakly, and the file system work runs off the main thread.
//
// The outline's adapter sets onChange (a folder's rows changed; none: the root's) and
// onProgressChange (a folder's slow-reading mark changed) and asks rows(of) for open folders.
class FileTreeModel final : public QObject, public WorkspaceFiles::Tree {
public:
    // What one batch of changes asks to read again.
    using Hint = FileTreeHint;

    using Timing = FileTreeTiming;

    // A machine folder with more entries than this is shown as refreshed every slowRefreshSeconds.
    static constexpr std::size_t slowRefreshEntries = 5000;
    static constexpr int slowRefreshSeconds = 10;

    FileTreeModel(FileLocation location, bool showsHidden, std::shared_ptr<const ProjectFileSystem> fileSystem,
                  std::shared_ptr<AwaitableClock> clock, Timing timing = {});
    ~FileTreeModel() override;

    // What the files workspace makes its trees with.
    static WorkspaceFiles::TreeMaker maker(std::shared_ptr<AwaitableClock> clock);

    // The changed folders of one event of a local watch: the keys of the changed entries'
    // folders below `root` (in its comparison form), everything for the root itself or a rescan.
    static std::optional<Hint> hint(const ProjectFileEvent& event, const std::string& root, bool folding) {
        return FileTreeHint::of(event, root, folding);
    }

    // -- The workspace's view of a tree.
    FileLocation location() const override { return location_; }
    std::optional<std::filesystem::path> rootURL() const override;
    std::shared_ptr<const ProjectFileSystem> fileSystem() const override { return fileSystem_; }
    bool showsHidden() const override { return showsHidden_; }
    void setShowsHidden(bool shows) override;
    bool hasReadRoot() const override;
    void readRoot() override;
    void expand(const std::vector<std::string>& folders) override;
    std::vector<std::string> expandedPaths() const override;
    void refreshEverything() override;
    void entryChanged(const std::string& path) override;
    void entryMoved(const std::string& from, const std::string& to) override;
    void answered(const std::shared_ptr<const ProjectFileSystem>& fileSystem) override;
    void startWatching() override;
    void stopWatching() override;
    std::optional<std::string> rootRefreshLine() const override;
    bool isRootGone() const override { return rootGone_.get(); }

    // -- Nodes.
    const std::shared_ptr<FileNode>& rootNode() const { return rootNode_; }
    const std::filesystem::path& root() const { return root_; }
    bool isOnMachine() const { return location_.machine.has_value(); }
    bool folds() const;

    std::function<void(const std::shared_ptr<FileNode>&)> onChange;
    std::function<void(const std::shared_ptr<FileNode>&)> onProgressChange;

    // The node's children; a never-listed folder answers none and starts its read.
    std::vector<std::shared_ptr<FileNode>> children(const std::shared_ptr<FileNode>& node);
    // The children followed by the notices.
    std::vector<std::shared_ptr<FileTreeItem>> rows(const std::shared_ptr<FileNode>& node);
    std::vector<std::shared_ptr<FileNotice>> notices(const FileNode& node) const;
    std::optional<std::string> problem(const FileNode& node) const;
    bool isReadingSlowly(const FileNode& node) const;
    // On a machine, a folder of many entries: how often it is refreshed and how many it holds.
    std::optional<std::pair<int, std::size_t>> slowRefresh(const FileNode& node) const;
    bool isBeingRead(const FileNode& node) const;
    // The folder's children, read first when it was never listed or is being read.
    QCoro::Task<std::vector<std::shared_ptr<FileNode>>> loadChildren(std::shared_ptr<FileNode> node);
    // Reads a listed folder again; whether its rows changed.
    QCoro::Task<bool> refresh(std::shared_ptr<FileNode> node);
    // Reads every loaded folder again: one at a time from the shortest key locally, one depth
    // level at a time on a machine.
    QCoro::Task<> refreshAll();

    // Below the root: "" for the root, none outside the tree (exact text, no links resolved).
    std::optional<std::string> relativePath(const std::filesystem::path& url) const;
    std::shared_ptr<FileNode> loadedNode(const std::filesystem::path& url) const;
    QCoro::Task<std::shared_ptr<FileNode>> node(std::filesystem::path url, bool loading);
    QCoro::Task<std::shared_ptr<FileNode>> nodeAtRelative(std::string path, bool loading);
    std::shared_ptr<FileNode> folder(const std::string& key) const;
    // An entry of this computer at or under a protected root (an agent's own data), which the
    // panel neither renames nor removes. The roots are found with the tree's first read.
    bool isProtected(const FileNode& node) const;

    // -- Watching.
    // The root and every open folder inside open folders, depth first.
    std::vector<std::shared_ptr<FileNode>> shownFolders() const;
    void shownFoldersChanged();
    bool isWatching() const { return watch_ != nullptr; }
    // How many times the local watch was made since the tree began watching.
    int watchSubscriptions() const { return watchSubscriptions_; }
    std::size_t followedFolders() const { return folderWatches_.size(); }
    // The folders waiting for the next flush.
    const std::set<std::string>& pending() const { return pending_; }

private:
    // One folder read: shared by every caller that joins it, finished exactly once.
    struct Read {
        std::int64_t serial = 0;
        bool done = false;
        bool value = false;
        // A flush's own read, whose change reaches the outline with the flush's others.
        bool heldForFlush = false;
        std::vector<std::coroutine_handle<>> waiters;
        UITask body;
        UITask slowTimer;
        void complete(bool changed);
    };
    struct ReadAwaiter {
        std::shared_ptr<Read> job;
        bool await_ready() const noexcept { return job->done; }
        void await_suspend(std::coroutine_handle<> waiting) { job->waiters.push_back(waiting); }
        bool await_resume() const noexcept { return job->value; }
    };
    struct Answer;
    struct Listed;

    std::shared_ptr<Read> read(const std::shared_ptr<FileNode>& node, bool again);
    QCoro::Task<> runRead(std::shared_ptr<Read> job, std::shared_ptr<FileNode> node, std::shared_ptr<Read> previous,
                          std::stop_token stop);
    QCoro::Task<> markSlowLater(std::weak_ptr<Read> job, std::shared_ptr<FileNode> node, std::stop_token stop);
    QCoro::Task<std::optional<std::string>> resolvedRoot(std::shared_ptr<const ProjectFileSystem> fileSystem);
    bool finish(const std::shared_ptr<FileNode>& node, std::int64_t serial, Answer& answer);
    // The entries of a folder's listing (taken from it) as the tree shows them, sorted, each in a
    // new node under `folder`: off the main thread.
    static std::vector<Listed> listedEntries(FolderListing& listing, const std::optional<MachineID>& machine,
                                             const std::weak_ptr<FileNode>& folder, const std::string& folderKey,
                                             const std::string& folderPath, bool caseSensitive);
    // The folder's rows for those entries: its nodes of the same names and kinds kept, new ones made.
    std::vector<std::shared_ptr<FileNode>> nodes(std::vector<Listed>& listed, const std::shared_ptr<FileNode>& folder);
    std::vector<FileNotice::Kind> noticeKinds(const FolderListing& listing) const;
    bool setNotices(const std::vector<FileNotice::Kind>& kinds, const std::shared_ptr<FileNode>& folder);
    void forgetFolders(const std::shared_ptr<FileNode>& node);
    bool changed(const std::shared_ptr<FileNode>& node, bool removed);
    void tellChange(const std::shared_ptr<FileNode>& node);
    void tellHeldChanges();
    bool nothingChanged(const std::shared_ptr<FileNode>& node, bool wasSlow);
    QCoro::Task<> refreshByLevel(std::vector<std::shared_ptr<FileNode>> nodes);
    bool isCurrent(const std::shared_ptr<FileNode>& node) const;
    std::optional<std::string> relativePathOfEntry(const std::string& path) const;
    std::string parentKey(const std::string& relative) const;
    std::string folded(const std::string& text) const;
    void startRefreshing(std::function<QCoro::Task<>(FileTreeModel&)> work);

    void follow();
    void watchEnded(QObject* watch);
    void followShownFolders();
    void receive(const Hint& hint);
    void scheduleFlush();
    QCoro::Task<> flush();

    const std::filesystem::path root_;
    const FileLocation location_;
    std::shared_ptr<FileNode> rootNode_;
    std::shared_ptr<const ProjectFileSystem> fileSystem_;
    std::shared_ptr<AwaitableClock> clock_;
    const Timing timing_;
    // The root's comparison form for event paths; found off the main thread on the first watch.
    std::optional<std::string> canonicalRoot_;
    // Decided off the main thread with the root's first read; until then the file system's own.
    std::optional<bool> caseSensitive_;
    std::vector<std::string> protectedRoots_;
    bool showsHidden_;

    std::map<std::string, std::shared_ptr<FileNode>> folders_;
    std::unordered_map<const FileNode*, std::shared_ptr<Read>> reads_;
    std::int64_t readSerial_ = 0;
    std::unordered_set<const FileNode*> slow_;
    std::map<std::string, std::string> problems_;
    std::vector<std::string> pendingExpansion_;
    std::int64_t expansionSerial_ = 0;
    std::unordered_map<const FileNode*, std::vector<std::shared_ptr<FileNotice>>> noticeRows_;
    std::unordered_set<const FileNode*> unreadWhileAway_;
    std::unordered_set<const FileNode*> unreadForTerminals_;
    std::map<std::string, std::size_t> entryCounts_;
    // Counts the root's listings on a machine, so that its refresh line is observed.
    Observable<std::int64_t> rootListings_{0};
    std::optional<std::string> resolvedRootPath_;
    // The root's last read found no folder there.
    Observable<bool> rootGone_{false};

    // Watching.
    QPointer<QObject> watch_;
    int watchSubscriptions_ = 0;
    std::chrono::milliseconds nextRetry_{0};
    UITask retrying_;
    UITask resolvingRoot_;
    std::map<std::string, QPointer<QObject>> folderWatches_;
    bool isFollowing_ = false;
    std::set<std::string> pending_;
    bool pendingEverything_ = false;
    bool flushScheduled_ = false;
    UITask flushing_;
    // The folders a flush's reads changed, told to the outline together once the flush has read
    // them all (or one of its reads is slow): the outline lays out all its rows again for each
    // folder it is told of, and a burst reads many folders one after another.
    std::vector<std::shared_ptr<FileNode>> heldChanges_;
    bool finishingHeldRead_ = false;
    // Refreshes and expansions run to their end; they are kept only to be stopped with the tree.
    std::vector<UITask> work_;
};

}  // namespace kestrow
