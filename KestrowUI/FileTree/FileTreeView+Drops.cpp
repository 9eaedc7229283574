/*
 * Decides what a drag over the file tree may do, and carries it out on drop. Hovering and dropping
 * both go through one plan, so the action shown during the drag rests on the same rules as the
 * drop itself. The plan yields a target folder plus either the tree's own dragged nodes or a
 * description of what came from outside. The file work then runs as a task kept in the view's work
 * list, which sets the pending selection when a single entry results.
 */
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Common/MachineFileDrag.h"
#include "KestrowUI/FileTree/FileOutlineView.h"
#include "KestrowUI/FileTree/FileTreeItemModel.h"
#include "KestrowUI/FileTree/FileTreeView.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace kestrow {

namespace {

// URLs that are not local files are skipped, so a drag of web links alone gives an empty list.
std::vector<std::filesystem::path> localFilesOf(const QMimeData& data) {
    std::vector<std::filesystem::path> files;
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    }
    return files;
}

}  // namespace

// Changes nothing, so it can be asked on each drag movement. No value means the drop is refused;
// when `inside` is false, `outside` is set, and callers dereference it on that promise.
std::optional<FileTreeView::DropPlan> FileTreeView::plan(const QMimeData& data, QPoint position,
                                                        Qt::DropActions allowed, QObject* source) {
    if (!tree_) return std::nullopt;
    const auto row = nodeAt(position);
    // For a drag that began in this very outline the mime data is not read: the nodes in dragged_
    // say what moves.
    if (source == outline_) {
        auto folder = FileTreeDrop::dropFolder(row, tree_->rootNode(), dragged_);
        if (!folder) return std::nullopt;
        return DropPlan{folder, true, std::nullopt};
    }
    // Something of the program that is no file tree (an editor tab) is not dropped here.
    const bool fromATree = dynamic_cast<FileOutlineView*>(source) != nullptr;
    // A null source is a drag from another application and is let through.
    if (source && !fromATree) return std::nullopt;
    const auto folder = FileTreeDrop::folderFor(row, tree_->rootNode());
    // Rows of machine files are taken only from the program's own trees: from anybody else they
    // would move whatever path they name.
    const std::vector<MachineFileDrag::File> machineRows =
        fromATree ? MachineFileDrag::files(data) : std::vector<MachineFileDrag::File>{};
    const std::vector<std::filesystem::path> files = localFilesOf(data);
    auto outside = FileTreeDrop::outsideDrop(files, machineRows, allowed, folder->location(), false);
    if (!outside) return std::nullopt;
    return DropPlan{folder, false, std::move(outside)};
}

Qt::DropAction FileTreeView::dropAction(const QDropEvent& event) {
    if (!event.mimeData()) return Qt::IgnoreAction;
    return dropAction(*event.mimeData(), event.position().toPoint(), event.possibleActions(), event.source());
}

bool FileTreeView::drop(const QDropEvent& event) {
    if (!event.mimeData()) return false;
    return drop(*event.mimeData(), event.position().toPoint(), event.possibleActions(), event.source());
}

Qt::DropAction FileTreeView::dropAction(const QMimeData& data, QPoint position, Qt::DropActions allowed,
                                        QObject* source) {
    const auto found = plan(data, position, allowed, source);
    if (!found) return Qt::IgnoreAction;
    if (found->inside) return Qt::MoveAction;
    return found->outside->copying ? Qt::CopyAction : Qt::MoveAction;
}

// The flag is set before the outline expands, so code that runs during the expansion already finds
// the folder marked as open.
void FileTreeView::expandForDrop(const std::shared_ptr<FileNode>& folder) {
    if (folder == tree_->rootNode() || folder->isExpanded) return;
    folder->isExpanded = true;
    outline_->expand(model_->indexOf(folder.get()));
}

// True means that the drop was accepted and its task started, not that the files have arrived.
bool FileTreeView::drop(const QMimeData& data, QPoint position, Qt::DropActions allowed, QObject* source) {
    const auto found = plan(data, position, allowed, source);
    if (!found) return false;
    const std::shared_ptr<FileNode> folder = found->folder;
    const FileLocation target = folder->location();
    expandForDrop(folder);
    // Finished tasks are dropped here, as the list would otherwise grow with each drop.
    std::erase_if(work_, [](const UITask& task) { return task.isFinished(); });
    // `inside` has to be tested first: a plan from this tree has no `outside` to look into.
    if (!found->inside && found->outside->kind == FileTreeDrop::OutsideDrop::Kind::fileURLs) {
        dropFiles(found->outside->files, target, found->outside->copying, allowed);
        return true;
    }
    std::vector<FileLocation> sources;
    std::optional<std::filesystem::path> future;
    if (found->inside) {
        for (const auto& node : dragged_) sources.push_back(node->location());
        // One dragged "a.txt" dropped on "/p/src" is expected at "/p/src/a.txt"; with several
        // nodes no path is set and the selection stays.
        if (dragged_.size() == 1) future = std::filesystem::path(FilePathText::joined(target.path, dragged_.front()->name()));
    } else {
        sources = found->outside->entries;
    }
    // The task works on copies, since dragged_ may hold another drag by the time the move ends.
    work_.emplace_back(
        [this, sources, target, future](std::stop_token) -> QCoro::Task<> {
            auto guard = guardOwner(this);
            const bool moved = co_await files_.move(sources, target);
            // Only a move that happened leaves something to select.
            if (!moved || guard.gone() || !future) co_return;
            pendingSelection_ = future;
            selectPending();
        },
        "file tree drop");
    return true;
}

void FileTreeView::dropFiles(std::vector<std::filesystem::path> files, FileLocation target, bool copying,
                             Qt::DropActions allowed) {
    work_.emplace_back(
        [this, files, target, copying, allowed](std::stop_token) -> QCoro::Task<> {
            auto guard = guardOwner(this);
            bool copies = copying;
            // The volume matters only for a move to this computer whose source also allows
            // copying; otherwise the planned action stands.
            if (!target.machine && !copying && allowed.testFlag(Qt::CopyAction)) {
                // Items of another volume are copied, not moved; the disk is asked off the
                // window's thread, so the drag itself showed a move.
                auto asking = [files, folder = target.path] { return FileTreeDrop::isFromAnotherVolume(files, folder); };
                copies = co_await inBackground(asking);
                if (guard.gone()) co_return;
            }
            const auto placed = co_await files_.dropFiles(files, target, copies);
            // The placed path is selected only when there is exactly one; none or several leave
            // the selection alone.
            if (guard.gone() || placed.size() != 1) co_return;
            pendingSelection_ = std::filesystem::path(placed.front());
            selectPending();
        },
        "file tree drop of files");
}

}  // namespace kestrow
