/*
 * Decides where a drop lands and what it does, without carrying it out. For drops from outside,
 * folderFor() names the folder and outsideDrop() weighs the allowed actions, the target's machine
 * and the volume; dropFolder() settles drags of the tree's own nodes. An empty result means the
 * drop is refused. Only isFromAnotherVolume() reads the disk, and its answer is passed to
 * outsideDrop() as a flag.
 */
#include "KestrowUI/FileTree/FileTreeDrop.h"

#include "KestrowModel/FilePathText.h"

#include <algorithm>

#include <sys/stat.h>

namespace kestrow::FileTreeDrop {

namespace {

// Works on the text alone: "/a/b/../x" has the parent "/a".
std::string parentOf(const std::filesystem::path& file) {
    return FilePathText::trimmed(file.lexically_normal().parent_path().generic_string());
}

}  // namespace

std::optional<OutsideDrop> outsideDrop(const std::vector<std::filesystem::path>& files,
                                       const std::vector<MachineFileDrag::File>& machineRows, Qt::DropActions allowed,
                                       const FileLocation& target, bool fromAnotherVolume) {
    const bool canMove = allowed.testFlag(Qt::MoveAction);
    const bool canCopy = allowed.testFlag(Qt::CopyAction);
    const std::string targetPath = FilePathText::trimmed(target.path);
    if (!machineRows.empty()) {
        // Machine rows can only be moved, and only within one machine: a single row from elsewhere
        // refuses the whole drop.
        if (!target.machine || !canMove) return std::nullopt;
        const bool elsewhere = std::any_of(machineRows.begin(), machineRows.end(),
                                           [&](const auto& row) { return row.first != *target.machine; });
        if (elsewhere) return std::nullopt;
        const bool allThere = std::all_of(machineRows.begin(), machineRows.end(), [&](const auto& row) {
            return FilePathText::parent(FilePathText::trimmed(row.second)) == targetPath;
        });
        if (allThere) return std::nullopt;
        OutsideDrop drop;
        drop.kind = OutsideDrop::Kind::machineEntries;
        for (const auto& row : machineRows) drop.entries.push_back({target.machine, FilePathText::trimmed(row.second)});
        return drop;
    }
    if (files.empty()) return std::nullopt;
    const auto plan = [&](bool copying) { return OutsideDrop{OutsideDrop::Kind::fileURLs, files, copying, {}}; };
    // Nothing moves between computers.
    if (target.machine) return canCopy ? std::optional(plan(true)) : std::nullopt;
    // Between volumes a copy is preferred; if the source allows only a move, the move rule below
    // applies.
    if (fromAnotherVolume && canCopy) return plan(true);
    if (canMove) {
        // One file from another folder is enough to plan a move, and the plan then holds all
        // files, also those already there. With "/a" as target, "/a/x" alone is refused, while
        // "/a/x" with "/b/y" is planned.
        const bool someElsewhere =
            std::any_of(files.begin(), files.end(), [&](const auto& file) { return parentOf(file) != targetPath; });
        if (someElsewhere) return plan(false);
        return std::nullopt;
    }
    if (canCopy) return plan(true);
    return std::nullopt;
}

bool isFromAnotherVolume(const std::vector<std::filesystem::path>& files, const std::string& folder) {
    struct stat target {};
    // A folder or file that can't be looked at counts as another volume, which leads to a copy
    // where one is allowed.
    if (::stat(folder.c_str(), &target) != 0) return true;
    return std::any_of(files.begin(), files.end(), [&](const std::filesystem::path& file) {
        struct stat item {};
        // lstat looks at a link itself, not at what it leads to, so a link counts by the volume it
        // lies on.
        return ::lstat(file.c_str(), &item) != 0 || item.st_dev != target.st_dev;
    });
}

std::shared_ptr<FileNode> folderFor(const std::shared_ptr<FileNode>& row, const std::shared_ptr<FileNode>& root) {
    if (!row) return root;
    if (row->isDirectory()) return row;
    if (auto parent = row->parent.lock()) return parent;
    return root;
}

std::shared_ptr<FileNode> dropFolder(const std::shared_ptr<FileNode>& row, const std::shared_ptr<FileNode>& root,
                                     const std::vector<std::shared_ptr<FileNode>>& dragged) {
    // With a root given, folderFor() always finds a folder, so the candidate can be used unchecked
    // below.
    if (!root || dragged.empty()) return nullptr;
    const std::shared_ptr<FileNode> candidate = folderFor(row, root);
    const bool allThere = std::all_of(dragged.begin(), dragged.end(),
                                      [&](const auto& node) { return node->parent.lock() == candidate; });
    if (allThere) return nullptr;
    std::vector<std::shared_ptr<FileNode>> chain = candidate->ancestors();
    // The candidate joins its own ancestors so that a folder dropped on itself is refused too.
    // Dragging `a` onto `a/b` gives the chain `a/b`, `a`, root, which contains `a`.
    chain.insert(chain.begin(), candidate);
    for (const auto& node : dragged) {
        if (std::find(chain.begin(), chain.end(), node) != chain.end()) return nullptr;
    }
    return candidate;
}

}  // namespace kestrow::FileTreeDrop
