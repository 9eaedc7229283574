/*
 * Keeps a mirror's state behind one lock, together with two views derived from it: the layout of
 * the roots and an index of which names lie in which folder. Both views are built when first asked
 * for and dropped by each update, so a reader does not see one that is older than the state. The
 * methods ending in Locked expect the caller to hold the lock already, and taking it again inside
 * them would deadlock.
 */
#include "KestrowCore/Mirror/MirrorTable.h"

#include "KestrowCore/Mirror/MirrorPath.h"

namespace kestrow {

MirrorTable::MirrorTable(std::filesystem::path mirrorFolder, MirrorState state)
    : mirrorFolder_(std::move(mirrorFolder)), state_(std::move(state)) {}

const MirrorLayout& MirrorTable::layoutLocked() {
    if (!cachedLayout_) cachedLayout_ = MirrorLayout{state_.roots};
    // The reference lasts only until the next update drops the cache, so it must not outlive the
    // lock.
    return *cachedLayout_;
}

void MirrorTable::changedLocked() {
    cachedLayout_.reset();
    cachedFolders_.reset();
    ++changes_;
}

std::uint64_t MirrorTable::changes() const {
    std::lock_guard guard(lock_);
    return changes_;
}

namespace {

// Enters each step from the root down to the path. For root "/r" and file "/r/a/b.txt" it puts a
// as a folder under "/r" and b.txt as a file under "/r/a". The root itself adds nothing.
void insert(std::map<std::string, MirrorTable::Children>& index, const std::vector<std::string>& rootParts,
            const std::string& rootPath, const std::string& path, bool asFolder) {
    const auto rest = MirrorPath::relative(path, rootPath);
    if (!rest || rest->empty()) return;
    std::string key;
    for (const auto& part : rootParts) key += "/" + part;
    for (std::size_t i = 0; i < rest->size(); ++i) {
        const std::string& name = (*rest)[i];
        auto& children = index[key.empty() ? "/" : key];
        const auto known = children.find(name);
        // A name once known as a folder stays one, whatever order the paths come in.
        const bool folder = asFolder || i + 1 < rest->size() || (known != children.end() && known->second);
        children[name] = folder;
        key += "/" + name;
    }
}

}  // namespace

void MirrorTable::buildFoldersLocked() {
    const MirrorLayout layout = cachedLayout_ ? *cachedLayout_ : MirrorLayout{state_.roots};
    std::map<std::string, Children> index;
    for (const auto& root : state_.roots) {
        const auto rootParts = MirrorPath::components(root.path);
        for (const auto& [path, entry] : state_.files) insert(index, rootParts, root.path, path, false);
        for (const auto& folder : state_.existingFolders) insert(index, rootParts, root.path, folder, true);
        for (const auto& denied : state_.deniedFolders) {
            // A denied path that matches a pattern is shown as a file, any other as a folder.
            insert(index, rootParts, root.path, denied, !layout.match(denied).has_value());
        }
    }
    cachedFolders_ = std::move(index);
}

std::optional<MirrorTable::Children> MirrorTable::children(const std::string& folder) {
    std::lock_guard guard(lock_);
    if (!cachedFolders_) buildFoldersLocked();
    const auto found = cachedFolders_->find(folder);
    if (found == cachedFolders_->end()) return std::nullopt;
    return found->second;
}

std::filesystem::path MirrorTable::incomingURL(const std::string& name) const {
    return mirrorFolder_ / ".incoming" / name;
}

std::filesystem::path MirrorTable::copyURL(const std::string& path) const {
    return mirrorFolder_ / MirrorPath::copyName(path);
}

}  // namespace kestrow
