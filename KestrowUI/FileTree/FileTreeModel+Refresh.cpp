/*
 * Reads folders of the tree again after changes, reopens folders, and finds nodes by path.
 * Refreshes run as tasks kept in work_ and may overlap. On a machine, folders are read level by
 * level with the reads of a level started together; elsewhere they are read one after another.
 * Paths are first made relative to the root, then followed piece by piece with names compared in
 * folded form. A wait can outlive the model, so coroutines test a guard before touching its
 * members again.
 */
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/FileTree/FileTreeModel.h"

#include <algorithm>

namespace kestrow {

namespace {

// Empty pieces are dropped, so "/a//b/" gives "a" and "b", and an empty path gives no pieces.
std::vector<std::string> pieces(const std::string& path) {
    std::vector<std::string> found;
    std::string piece;
    for (const char c : path) {
        if (c == '/') {
            if (!piece.empty()) found.push_back(std::move(piece));
            // A string that was moved from has unspecified contents, so it is cleared before the
            // next piece is built.
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) found.push_back(std::move(piece));
    return found;
}

// The root's empty key has depth 0 and "src/ui" has depth 2.
std::size_t depth(const std::string& key) {
    return pieces(key).size();
}

}  // namespace

void FileTreeModel::startRefreshing(std::function<QCoro::Task<>(FileTreeModel&)> work) {
    // Finished tasks are removed here, at the next start, which keeps the list from growing with
    // each refresh.
    std::erase_if(work_, [](const UITask& task) { return task.isFinished(); });
    // An earlier refresh is not stopped: it runs to its end, and overlapping reads of one folder
    // queue behind each other.
    work_.emplace_back([this, work = std::move(work)](std::stop_token) { return work(*this); }, "file tree refresh");
}

void FileTreeModel::refreshEverything() {
    startRefreshing([](FileTreeModel& tree) { return tree.refreshAll(); });
}

QCoro::Task<> FileTreeModel::refreshAll() {
    auto guard = guardOwner(this);
    std::vector<std::shared_ptr<FileNode>> all;
    // The nodes are copied out first, because the awaited reads below can change folders_ while
    // this runs.
    for (const auto& [key, node] : folders_) all.push_back(node);
    if (isOnMachine()) {
        co_await refreshByLevel(std::move(all));
        co_return;
    }
    // A parent's key is shorter than those of its descendants, "src" before "src/ui", so a folder
    // that its parent's read drops is skipped and not read in vain.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a->key.size() < b->key.size(); });
    for (const auto& node : all) {
        if (guard.gone()) co_return;
        // A folder an earlier read dropped has left `folders` before its turn.
        if (!isCurrent(node) || !node->children) continue;
        co_await refresh(node);
    }
}

// The map runs through the depths in rising order, and a level starts once the reads of the one
// above have ended. Whether a node is still current is therefore judged after its parents were
// read.
QCoro::Task<> FileTreeModel::refreshByLevel(std::vector<std::shared_ptr<FileNode>> nodes) {
    auto guard = guardOwner(this);
    std::map<std::size_t, std::vector<std::shared_ptr<FileNode>>> levels;
    for (auto& node : nodes) levels[depth(node->key)].push_back(std::move(node));
    for (auto& [level, group] : levels) {
        if (guard.gone()) co_return;
        std::vector<std::shared_ptr<Read>> started;
        for (const auto& node : group) {
            // A folder without children joins only if a read of it is already under way; one that
            // was not opened yet stays unread.
            if (isCurrent(node) && (node->children || reads_.contains(node.get()))) started.push_back(read(node, true));
        }
        // The reads are already running, so waiting for them in turn takes about as long as the
        // slowest one.
        for (const auto& job : started) {
            ReadAwaiter waiting{job};
            co_await waiting;
        }
    }
}

// "src/ui/a.txt" gives "src/ui", and an entry at the top level gives the root's empty key. The
// result is folded to match the keys of folders_.
std::string FileTreeModel::parentKey(const std::string& relative) const {
    auto parts = pieces(relative);
    if (!parts.empty()) parts.pop_back();
    std::string key;
    for (const auto& part : parts) key += (key.empty() ? "" : "/") + part;
    return folded(key);
}

// An empty string means the root itself, while no value means that the path lies outside the tree;
// callers must keep the two apart.
std::optional<std::string> FileTreeModel::relativePath(const std::filesystem::path& url) const {
    if (isOnMachine()) return FilePathText::relative(url.generic_string(), location_.path);
    std::string rootPath = root_.lexically_normal().generic_string();
    const std::string path = url.lexically_normal().generic_string();
    // The closing slash keeps root "/a/b" from matching "/a/bc". A root that already ends in one,
    // such as "/", does not get a second, which no normalized path would match.
    std::string prefix = rootPath.ends_with('/') ? rootPath : rootPath + "/";
    if (path == rootPath || path + "/" == prefix) return std::string{};
    if (path.starts_with(prefix)) return FilePathText::trimmed(path.substr(prefix.size()));
    return std::nullopt;
}

// Places the entry through its parent folder and puts the name back afterwards. With root "/p",
// "/p/src/a.txt" becomes "src" plus "a.txt"; directly under the root the name stands alone.
std::optional<std::string> FileTreeModel::relativePathOfEntry(const std::string& path) const {
    const std::string parent = FilePathText::parent(path);
    const std::string name = FilePathText::name(path);
    const std::optional<std::string> folder = relativePath(std::filesystem::path(parent + (parent.ends_with('/') ? "" : "/")));
    if (!folder) return std::nullopt;
    return folder->empty() ? name : *folder + "/" + name;
}

void FileTreeModel::entryChanged(const std::string& path) {
    const std::optional<std::string> relative = relativePathOfEntry(path);
    if (!relative || relative->empty()) return;
    const std::shared_ptr<FileNode> parent = folder(parentKey(*relative));
    // A parent the tree does not know has no listing to bring up to date.
    if (!parent) return;
    startRefreshing([parent](FileTreeModel& tree) -> QCoro::Task<> { co_await tree.refresh(parent); });
}

void FileTreeModel::entryMoved(const std::string& from, const std::string& to) {
    const std::optional<std::string> oldPath = relativePathOfEntry(from);
    const std::optional<std::string> newPath = relativePathOfEntry(to);
    if (!oldPath && !newPath) return;
    std::vector<std::string> reopen;
    if (oldPath && newPath && !oldPath->empty()) {
        // The open folders are noted now, before the refresh, while folders_ still holds the nodes
        // under their old keys.
        const std::string oldKey = folded(*oldPath);
        for (const auto& open : expandedPaths()) {
            if (open == oldKey) {
                reopen.push_back(*newPath);
            } else if (open.starts_with(oldKey + "/")) {
                // Moving "src" to "lib" turns the open "src/ui" into "lib/ui". The slash in the
                // test leaves a sibling such as "src2" alone.
                reopen.push_back(*newPath + open.substr(oldKey.size()));
            }
        }
    }
    std::vector<std::string> parents;
    for (const auto& path : {oldPath, newPath}) {
        if (!path) continue;
        const std::string key = parentKey(*path);
        // A rename within one folder has the same parent twice, which is read once.
        if (std::find(parents.begin(), parents.end(), key) == parents.end()) parents.push_back(key);
    }
    startRefreshing([parents, reopen](FileTreeModel& tree) -> QCoro::Task<> {
        auto guard = guardOwner(&tree);
        for (const auto& key : parents) {
            if (guard.gone()) co_return;
            if (auto node = tree.folder(key)) co_await tree.refresh(node);
        }
        // Reopening comes last, as the nodes at the new path appear when their parent has been
        // read again.
        if (!guard.gone() && !reopen.empty()) tree.expand(reopen);
    });
}

std::vector<std::string> FileTreeModel::expandedPaths() const {
    std::vector<std::string> paths;
    for (const auto& [key, node] : folders_) {
        if (!key.empty() && node->isExpanded) paths.push_back(key);
    }
    // Paths still waiting to be opened count as expanded, so asking during a restore does not lose
    // them.
    paths.insert(paths.end(), pendingExpansion_.begin(), pendingExpansion_.end());
    std::sort(paths.begin(), paths.end());
    // unique() drops equal neighbours only, hence the sort before it.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

void FileTreeModel::expand(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    pendingExpansion_ = paths;
    // Only the newest expansion empties the waiting list: an older one that ends later must not
    // drop paths the newer one has not opened yet.
    const std::int64_t token = ++expansionSerial_;
    startRefreshing([paths, token](FileTreeModel& tree) -> QCoro::Task<> {
        auto guard = guardOwner(&tree);
        for (const auto& path : paths) {
            if (guard.gone()) co_return;
            const std::shared_ptr<FileNode> node = co_await tree.nodeAtRelative(path, true);
            if (guard.gone()) co_return;
            // A path that no longer exists or now leads to a file is passed over.
            if (node && node->isDirectory()) node->isExpanded = true;
        }
        if (token == tree.expansionSerial_) tree.pendingExpansion_.clear();
        if (tree.onChange) tree.onChange(nullptr);
        // Folders that have just come into view may need a read or a watch of their own.
        tree.shownFoldersChanged();
    });
}

// With `loading` the folders on the way are read as needed; without it the walk ends in null at
// the first one not read yet. An empty path gives the root. The path is taken by value because the
// coroutine can outlast the caller's string.
QCoro::Task<std::shared_ptr<FileNode>> FileTreeModel::nodeAtRelative(std::string path, bool loading) {
    auto guard = guardOwner(this);
    std::shared_ptr<FileNode> node = rootNode_;
    for (const auto& piece : pieces(path)) {
        std::vector<std::shared_ptr<FileNode>> candidates;
        if (loading) {
            candidates = co_await loadChildren(node);
            if (guard.gone()) co_return std::shared_ptr<FileNode>{};
        } else if (node->children) {
            candidates = *node->children;
        }
        const std::string wanted = folded(piece);
        const auto match = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const auto& child) { return folded(child->name()) == wanted; });
        if (match == candidates.end()) co_return std::shared_ptr<FileNode>{};
        node = *match;
    }
    co_return node;
}

QCoro::Task<std::shared_ptr<FileNode>> FileTreeModel::node(std::filesystem::path url, bool loading) {
    const std::optional<std::string> relative = relativePath(url);
    if (!relative) co_return std::shared_ptr<FileNode>{};
    std::shared_ptr<FileNode> found = co_await nodeAtRelative(*relative, loading);
    co_return found;
}

// The same walk as nodeAtRelative(), but without waiting or starting a read, so ordinary code can
// call it. Null can mean that the entry is missing or that a folder above it is not loaded.
std::shared_ptr<FileNode> FileTreeModel::loadedNode(const std::filesystem::path& url) const {
    const std::optional<std::string> relative = relativePath(url);
    if (!relative) return nullptr;
    std::shared_ptr<FileNode> node = rootNode_;
    for (const auto& piece : pieces(*relative)) {
        if (!node->children) return nullptr;
        const std::string wanted = folded(piece);
        const auto& candidates = *node->children;
        const auto match = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const auto& child) { return folded(child->name()) == wanted; });
        if (match == candidates.end()) return nullptr;
        node = *match;
    }
    return node;
}

}  // namespace kestrow
