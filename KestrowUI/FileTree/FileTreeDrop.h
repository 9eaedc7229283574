#pragma once

#include "KestrowModel/FileLocation.h"
#include "KestrowUI/Common/MachineFileDrag.h"
#include "KestrowUI/FileTree/FileNode.h"

#include <QtCore/qnamespace.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kestrow {

// What a drop into the file tree does: the folder it goes to and the rule that turns what was
// dropped, from where, into a copy, a move or a refusal. Pure.
namespace FileTreeDrop {

// A drop that comes from outside the tree: files of this computer to copy or move in, or entries
// of the target's machine to move there.
struct OutsideDrop {
    enum class Kind { fileURLs, machineEntries };
    Kind kind = Kind::fileURLs;
    std::vector<std::filesystem::path> files;
    bool copying = false;
    std::vector<FileLocation> entries;
    bool operator==(const OutsideDrop&) const = default;
};

// The rule. Machine rows win over files: with any machine row the files are not looked at.
// `allowed` is what the drag's source allows (copy, move; link alone is refused).
std::optional<OutsideDrop> outsideDrop(const std::vector<std::filesystem::path>& files,
                                       const std::vector<MachineFileDrag::File>& machineRows, Qt::DropActions allowed,
                                       const FileLocation& target, bool fromAnotherVolume);

// Whether any of the files lies on another volume than the folder (or either cannot be looked
// at). Reads the disk: off the window's thread.
bool isFromAnotherVolume(const std::vector<std::filesystem::path>& files, const std::string& folder);

// The folder an outside drop on a row goes to: a folder itself, a file's folder, else the root.
std::shared_ptr<FileNode> folderFor(const std::shared_ptr<FileNode>& row, const std::shared_ptr<FileNode>& root);
// The folder a drop of the tree's own nodes goes to; none when they are all there already or a
// folder would go into itself or a folder inside it.
std::shared_ptr<FileNode> dropFolder(const std::shared_ptr<FileNode>& row, const std::shared_ptr<FileNode>& root,
                                     const std::vector<std::shared_ptr<FileNode>>& dragged);

}  // namespace FileTreeDrop

}  // namespace kestrow
