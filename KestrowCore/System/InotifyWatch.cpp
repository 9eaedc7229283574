#include "KestrowCore/System/InotifyWatch.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/Wait.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace fs = std::filesystem;

namespace {

// What a folder of a root's tree reports: every change of an entry, and its own end.
constexpr std::uint32_t treeEvents =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// What a folder on the way to a root reports: entries that come and go, and its own end.
constexpr std::uint32_t pathEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t entryComesOrGoes = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t selfGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// Reads per turn before what was gathered is delivered, so that a steady flood of events cannot
// hold a delivery back for ever.
constexpr int readsPerTurn = 16;

// An absolute path with "." and ".." resolved and no trailing separator, the form every path of
// a watch is kept and reported in.
std::string watchPath(const fs::path& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return FilePathText::trimmed((error ? path : absolute).lexically_normal().native());
}

std::string childPath(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// The prefix every path strictly below `folder` starts with.
std::string belowPrefix(const std::string& folder) {
    return folder == "/" ? folder : folder + "/";
}

bool isBelow(const std::string& path, const std::string& folder) {
    std::string prefix = belowPrefix(folder);
    return path.size() > prefix.size() && path.starts_with(prefix);
}

struct FolderIdentity {
    dev_t device;
    ino_t inode;
    bool operator==(const FolderIdentity&) const = default;
};

std::optional<FolderIdentity> folderIdentity(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return std::nullopt;
    }
    return FolderIdentity{status.st_dev, status.st_ino};
}

// Calls `visit(name, isFolder)` for each entry of the folder; symbolic links are no folders.
template <class Visit>
void forEachEntry(const std::string& folder, Visit&& visit) {
    OpenDirectory directory(::opendir(folder.c_str()));
    if (!directory) {
        return;
    }
    while (const dirent* entry = ::readdir(directory.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            isFolder = ::fstatat(dirfd(directory.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(status.st_mode);
        }
        visit(name, isFolder);
    }
}

// From "/" down to the root's parent: each folder with the name of the next step towards the root.
std::vector<std::pair<std::string, std::string>> stepsTowards(const std::string& root) {
    std::vector<std::pair<std::string, std::string>> steps;
    std::string folder = "/";
    std::string_view rest = std::string_view(root).substr(1);
    while (!rest.empty()) {
        std::size_t slash = rest.find('/');
        std::string name(rest.substr(0, slash));
        steps.emplace_back(folder, name);
        folder = childPath(folder, name);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return steps;
}

class InotifyWatch {
public:
    InotifyWatch(InotifyWatchSettings settings, InotifyWatchOutput output)
        : watchRoots_(settings.watchRoots),
          folderOnly_(settings.folderOnly),
          latency_(settings.latency),
          clock_(std::move(settings.clock)),
          wallClock_(std::move(settings.wallClock)),
          output_(std::move(output)),
          rootCount_(settings.roots.size()) {
        for (const fs::path& root : settings.roots) {
            std::string path = watchPath(root);
            if (std::find(roots_.begin(), roots_.end(), path) == roots_.end()) {
                roots_.push_back(std::move(path));
            }
        }
        for (const fs::path& exclusion : settings.exclusions) {
            exclusions_.push_back(watchPath(exclusion));
        }
        rootIdentities_.resize(roots_.size());
        anchorsOf_.resize(roots_.size());
    }

    ~InotifyWatch() { closeInstance(); }

    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    // Sets every watch up; false when the watch cannot run (the output has then been told).
    bool start() {
        if (!openInstance()) {
            fail("inotify_init1", lastError_);
            return false;
        }
        std::size_t watched = 0;
        for (std::size_t root = 0; root < roots_.size(); ++root) {
            watched += settleRoot(root, false) ? 1 : 0;
        }
        if (watched == 0) {
            fail("inotify_add_watch", lastError_);
            return false;
        }
        return true;
    }

    // The watch's loop: gathers and delivers until the consumer lets go or the task is cancelled.
    void run() {
        std::optional<ContinuousClock::Instant> lastDelivery;
        while (!ended_) {
            if (pending_.empty()) {
                waitReadable(fd_.get());
            }
            readEvents();
            if (ended_ || pending_.empty()) {
                continue;
            }
            if (lastDelivery && clock_->now() < *lastDelivery + latency_) {
                clock_->sleepUntil(*lastDelivery + latency_);
                readEvents();
                if (ended_) {
                    return;
                }
            }
            if (!deliver()) {
                return;
            }
            lastDelivery = clock_->now();
        }
    }

private:
    struct Folder {
        std::string path;
        // A folder of a root's tree: its entries' changes are reported, new subfolders watched.
        bool inTree = false;
        // For each root this folder lies on the way to, the name of the next step.
        std::map<std::size_t, std::string> towards;
    };

    struct PendingChange {
        std::string path;
        FileChangeFlags flags;
    };

    bool openInstance() {
        fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        lastError_ = fd_ ? 0 : errno;
        return fd_.isOpen();
    }

    void closeInstance() { fd_.reset(); }

    void fail(const char* call, int error) {
        std::string message = fmt::format("{} failed for {} roots", call, rootCount_);
        Log::indexer.error("{} ({})", message, errorText(error));
        if (auto* batches = std::get_if<Stream<FileWatchEvent>::Continuation>(&output_)) {
            batches->yield(FileWatchEvent{FileWatchFailed{message}});
        }
        finishOutput();
    }

    void finishOutput() {
        std::visit([](const auto& continuation) { continuation.finish(); }, output_);
        ended_ = true;
    }

    bool isExcluded(const std::string& path) const {
        return std::any_of(exclusions_.begin(), exclusions_.end(),
                           [&](const std::string& exclusion) { return isBelow(path, exclusion); });
    }

    // Folders whose contents are not wanted are never watched.
    bool isWatchable(const std::string& folder) const {
        return !isExcluded(folder) && std::find(exclusions_.begin(), exclusions_.end(), folder) == exclusions_.end();
    }

    // Adds `events` to the folder's watch (creating it) and gives the folder's entry to `role`.
    std::optional<int> addWatch(const std::string& path, std::uint32_t events, bool followLink,
                                const std::function<void(Folder&)>& role) {
        std::uint32_t mask = events | IN_MASK_ADD | IN_ONLYDIR | IN_EXCL_UNLINK | (followLink ? 0 : IN_DONT_FOLLOW);
        int wd = ::inotify_add_watch(fd_.get(), path.c_str(), mask);
        if (wd < 0) {
            noteWatchFailure(path, errno);
            return std::nullopt;
        }
        auto [entry, isNew] = folders_.try_emplace(wd);
        if (isNew) {
            // A folder reached by a second path keeps the first; events name it by that one.
            entry->second.path = path;
            descriptors_[path] = wd;
        }
        role(entry->second);
        return wd;
    }

    void noteWatchFailure(const std::string& path, int error) {
        lastError_ = error;
        if (error == ENOSPC && !limitLogged_) {
            limitLogged_ = true;
            Log::indexer.error(
                "the kernel's limit of inotify watches (fs.inotify.max_user_watches) is reached; changes in {} and "
                "further folders go unreported",
                Private{path});
        }
    }

    void removeWatch(int wd) {
        auto found = folders_.find(wd);
        if (found == folders_.end()) {
            return;
        }
        ::inotify_rm_watch(fd_.get(), wd);
        forget(found);
    }

    void forget(std::unordered_map<int, Folder>::iterator folder) {
        auto path = descriptors_.find(folder->second.path);
        if (path != descriptors_.end() && path->second == folder->first) {
            descriptors_.erase(path);
        }
        folders_.erase(folder);
    }

    // Watches the folder and everything below it. Each folder's watch exists before the folder is
    // listed, so a subfolder made meanwhile is either listed or reported. With `reportEntries`
    // every entry found is reported too: it appeared before its folder was watched.
    bool watchTree(const std::string& top, bool reportEntries) {
        bool topWatched = false;
        std::vector<std::string> folders{top};
        while (!folders.empty() && !Task::isCancelled()) {
            std::string folder = std::move(folders.back());
            folders.pop_back();
            if (!isWatchable(folder)) {
                continue;
            }
            bool isTop = folder == top;
            if (!addWatch(folder, treeEvents, isTop, [](Folder& entry) { entry.inTree = true; })) {
                continue;
            }
            topWatched = topWatched || isTop;
            forEachEntry(folder, [&](std::string_view name, bool isFolder) {
                std::string child = childPath(folder, name);
                if (isExcluded(child)) {
                    return;
                }
                if (reportEntries) {
                    note(child, {});
                }
                if (isFolder && !folderOnly_) {
                    folders.push_back(std::move(child));
                }
            });
        }
        return topWatched;
    }

    // Takes the tree role from the folder and everything below it; watches left with no role go.
    void unwatchTree(const std::string& top) {
        std::vector<int> watches;
        if (auto exact = descriptors_.find(top); exact != descriptors_.end()) {
            watches.push_back(exact->second);
        }
        std::string prefix = belowPrefix(top);
        for (auto entry = descriptors_.lower_bound(prefix);
             entry != descriptors_.end() && entry->first.starts_with(prefix); ++entry) {
            watches.push_back(entry->second);
        }
        for (int wd : watches) {
            auto folder = folders_.find(wd);
            if (folder == folders_.end()) {
                continue;
            }
            folder->second.inTree = false;
            if (folder->second.towards.empty()) {
                removeWatch(wd);
            }
        }
    }

    void dropAnchors(std::size_t root) {
        for (int wd : anchorsOf_[root]) {
            auto folder = folders_.find(wd);
            if (folder == folders_.end()) {
                continue;
            }
            folder->second.towards.erase(root);
            if (!folder->second.inTree && folder->second.towards.empty()) {
                removeWatch(wd);
            }
        }
        anchorsOf_[root].clear();
    }

    bool addAnchor(std::size_t root, const std::string& folder, const std::string& next) {
        std::optional<int> wd = addWatch(folder, pathEvents, true, [&](Folder& entry) { entry.towards[root] = next; });
        if (wd) {
            anchorsOf_[root].push_back(*wd);
        }
        return wd.has_value();
    }

    // Watches what leads to the root and, when the root is there and not yet watched, its tree.
    // True when the root is watched, or, while it is missing, the folder it will appear in is.
    // Each folder is watched before the next step is looked for, so a step made meanwhile is
    // either found or reported.
    bool settleRoot(std::size_t root, bool reportEntries) {
        const std::string& path = roots_[root];
        auto steps = stepsTowards(path);
        // A root that keeps vanishing while it is being watched is given up after a few tries;
        // whatever happens to it next is reported again.
        for (int attempt = 0; attempt < 8; ++attempt) {
            dropAnchors(root);
            std::size_t reached = 0;
            bool waiting = false;
            while (reached < steps.size()) {
                const auto& [folder, next] = steps[reached];
                std::string nextPath = childPath(folder, next);
                bool anchored = (watchRoots_ || !folderIdentity(nextPath)) && addAnchor(root, folder, next);
                if (!folderIdentity(nextPath)) {
                    waiting = anchored;
                    break;
                }
                if (!watchRoots_) {
                    // It appeared meanwhile: the wait moves further down.
                    dropAnchors(root);
                }
                ++reached;
            }
            if (reached < steps.size()) {
                return waiting;
            }
            if (rootIdentities_[root]) {
                return true;
            }
            std::optional<FolderIdentity> identity = folderIdentity(path);
            if (identity && watchTree(path, reportEntries)) {
                rootIdentities_[root] = identity;
                return true;
            }
            if (identity && folderIdentity(path)) {
                return false;  // there, but it cannot be watched
            }
        }
        return false;
    }

    // The root, or a folder on the way to it, came, went or was replaced.
    void rootPathChanged(std::size_t root) {
        const std::string& path = roots_[root];
        std::optional<FolderIdentity> identity = folderIdentity(path);
        if (rootIdentities_[root] && identity != rootIdentities_[root]) {
            // The watched tree is elsewhere now, or gone: its watches would name the wrong paths.
            unwatchTree(path);
            rootIdentities_[root].reset();
        }
        settleRoot(root, true);
        if (watchRoots_) {
            note(path, FileChangeFlags::rootChanged);
        } else if (identity) {
            note(path, {});
        }
    }

    // Roots at or below a folder whose tree watches were just taken away.
    void resettleRootsWithin(const std::string& folder) {
        for (std::size_t root = 0; root < roots_.size(); ++root) {
            if (rootIdentities_[root] && (roots_[root] == folder || isBelow(roots_[root], folder))) {
                rootPathChanged(root);
            }
        }
    }

    // The kernel dropped events: nothing known about the trees can be trusted, so every watch
    // is made anew and every root reported for a rescan.
    void rebuild() {
        closeInstance();
        folders_.clear();
        descriptors_.clear();
        for (std::size_t root = 0; root < roots_.size(); ++root) {
            rootIdentities_[root].reset();
            anchorsOf_[root].clear();
        }
        ++generation_;
        if (!openInstance()) {
            Log::indexer.error("a file watch ended; inotify_init1 failed after lost events ({})", errorText(lastError_));
            finishOutput();
            return;
        }
        for (std::size_t root = 0; root < roots_.size(); ++root) {
            settleRoot(root, false);
            note(roots_[root], FileChangeFlags::mustRescan);
        }
    }

    void readEvents() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (int read = 0; read < readsPerTurn && !ended_; ++read) {
            ssize_t count = ::read(fd_.get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count <= 0) {
                return;
            }
            std::uint64_t generation = generation_;
            auto size = static_cast<std::size_t>(count);
            for (std::size_t offset = 0; offset + sizeof(inotify_event) <= size && generation == generation_;) {
                inotify_event event;
                std::memcpy(&event, buffer + offset, sizeof event);
                const char* name = buffer + offset + sizeof event;
                std::size_t nameSpace = std::min<std::size_t>(event.len, size - offset - sizeof event);
                handle(event, std::string_view(name, ::strnlen(name, nameSpace)));
                offset += sizeof event + event.len;
            }
        }
    }

    void handle(const inotify_event& event, std::string_view name) {
        if (event.mask & IN_Q_OVERFLOW) {
            rebuild();
            return;
        }
        auto found = folders_.find(event.wd);
        if (found == folders_.end()) {
            return;
        }
        if (event.mask & IN_IGNORED) {
            forget(found);
            return;
        }
        // What follows changes the tables, so the folder's entry is copied first.
        Folder folder = found->second;
        bool isGone = (event.mask & selfGone) != 0;
        for (const auto& [root, next] : folder.towards) {
            if (isGone || (name == next && (event.mask & entryComesOrGoes))) {
                rootPathChanged(root);
            }
        }
        if (!folder.inTree) {
            return;
        }
        if (name.empty()) {
            if (isGone) {
                resettleRootsWithin(folder.path);
            }
            return;
        }
        std::string path = childPath(folder.path, name);
        if (isExcluded(path)) {
            return;
        }
        note(path, {});
        if (!(event.mask & IN_ISDIR) || folderOnly_) {
            return;
        }
        if (event.mask & IN_MOVED_FROM) {
            unwatchTree(path);
            resettleRootsWithin(path);
        } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
            // What it holds may have changed before its watch existed.
            watchTree(path, true);
        }
    }

    // Changes of one delivery: each path once, where it first came, with every flag it got.
    void note(const std::string& path, FileChangeFlags flags) {
        auto [entry, isNew] = pendingIndex_.try_emplace(path, pending_.size());
        if (isNew) {
            pending_.push_back({path, flags});
        } else {
            pending_[entry->second].flags |= flags;
        }
    }

    // False when the consumer has let go.
    bool deliver() {
        Date date = wallClock_->now();
        std::vector<FileChange> changes;
        changes.reserve(pending_.size());
        for (PendingChange& change : pending_) {
            changes.push_back(FileChange{fs::path(std::move(change.path)), date, change.flags});
        }
        pending_.clear();
        pendingIndex_.clear();
        if (auto* each = std::get_if<Stream<FileChange>::Continuation>(&output_)) {
            for (FileChange& change : changes) {
                if (!each->yield(std::move(change))) {
                    return false;
                }
            }
            return true;
        }
        return std::get<Stream<FileWatchEvent>::Continuation>(output_).yield(
            FileWatchEvent{FileWatchChanges{std::move(changes)}});
    }

    const bool watchRoots_;
    const bool folderOnly_;
    const Duration latency_;
    const std::shared_ptr<const ContinuousClock> clock_;
    const std::shared_ptr<const WallClock> wallClock_;
    const InotifyWatchOutput output_;
    const std::size_t rootCount_;
    std::vector<std::string> roots_;
    std::vector<std::string> exclusions_;

    UniqueFd fd_;
    int lastError_ = 0;
    std::uint64_t generation_ = 0;  // counts instances, so events of a closed one are not handled
    bool ended_ = false;
    bool limitLogged_ = false;

    std::unordered_map<int, Folder> folders_;
    std::map<std::string, int> descriptors_;  // ordered, so a folder's subtree is one range
    // The identity of each root whose tree is watched, to tell a replaced root from the same one.
    std::vector<std::optional<FolderIdentity>> rootIdentities_;
    std::vector<std::vector<int>> anchorsOf_;

    std::vector<PendingChange> pending_;
    std::unordered_map<std::string, std::size_t> pendingIndex_;
};

}  // namespace

void startInotifyWatch(InotifyWatchSettings settings, InotifyWatchOutput output) {
    auto watch = std::make_shared<InotifyWatch>(std::move(settings), output);
    if (!watch->start()) {
        return;
    }
    std::shared_ptr<Task> task =
        std::make_shared<Task>(Task::unparented([watch] { watch->run(); }, "co.hollowbay.Kestrow.fsevents"));
    // The watch goes with its task: cancelled when the consumer lets go, and joined then.
    std::visit([&](const auto& continuation) { continuation.setOnTermination([task] { task->cancel(); }); }, output);
}

}  // namespace kestrow
