/*
 * Holds what a tree node knows of its entry and works out its path forms on demand. url() and
 * resolvedKey() fill mutable caches on first use, and path() and location() build on url(), so the
 * caches must change together with the entry.
 */
#include "KestrowUI/FileTree/FileNode.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/ProjectFileSystem.h"

namespace kestrow {

FileNode::FileNode(Entry entry, std::weak_ptr<FileNode> parent, std::string key, std::optional<MachineID> machine,
                   bool folds)
    : entry(std::move(entry)), parent(std::move(parent)), key(std::move(key)), machine(std::move(machine)), folds(folds) {}

const std::filesystem::path& FileNode::url() const {
    if (!url_) url_.emplace(entry.listedPath);
    return *url_;
}

std::string FileNode::path() const {
    return FilePathText::trimmed(url().generic_string());
}

FileLocation FileNode::location() const {
    return FileLocation{machine, path()};
}

FileKey FileNode::resolvedKey() const {
    if (!resolved_) {
        resolved_ = FileKey{machine, ProjectFileSystem::matchKey(path(), !folds)};
    }
    return *resolved_;
}

// Both caches are replaced even when the new node's are empty, so they are worked out again from
// the new listed path. Children, expansion, parent and key stay, which keeps the open subtree
// across a re-read.
void FileNode::takeListing(FileNode&& listed) {
    entry = std::move(listed.entry);
    url_ = std::move(listed.url_);
    resolved_ = std::move(listed.resolved_);
    resolvedPath = std::move(listed.resolvedPath);
    linkDestination = std::move(listed.linkDestination);
}

std::vector<std::shared_ptr<FileNode>> FileNode::ancestors() const {
    std::vector<std::shared_ptr<FileNode>> found;
    // The walk ends at the first parent that is unset or already destroyed.
    for (auto up = parent.lock(); up; up = up->parent.lock()) {
        found.push_back(up);
    }
    return found;
}

bool FileNotice::isInPlace() const {
    return std::holds_alternative<CantBeRead>(kind) || std::holds_alternative<UnreadWhileAway>(kind) ||
           std::holds_alternative<TooManyTerminals>(kind);
}

}  // namespace kestrow
