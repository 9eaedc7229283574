#pragma once

#include "KestrowBase/Uuid.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/FileTree/FileTreeDrop.h"
#include "KestrowUI/FileTree/FileTreeModel.h"
#include "KestrowUI/Machines/MachineBadge.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>


class QMenu;
class QDropEvent;
class QMimeData;

namespace kestrow {

class FileOutlineView;
class FileTreeItemModel;
class ObservedRender;
class WorkspaceFiles;

// The files panel's tree: an outline of the workspace's shown tree (`WorkspaceFiles::tree`),
// kept in step with it, that opens, reveals, renames, removes, drags and takes drops through the
// window's files workspace. Reloads keep the selection by node identity and the open folders
// from the model. It follows the workspace by itself (the shown tree, the front file, the reveal
// counters, the keyboard request, the unsaved files); the window hands it the machine's badge.
//
// The workspace must outlive the view. Main thread only.
class FileTreeView final : public QWidget {
public:
    explicit FileTreeView(WorkspaceFiles& files, QWidget* parent = nullptr);
    ~FileTreeView() override;

    // The badge of the tree's machine, which words the notice rows; none on this computer.
    void setMachine(std::optional<MachineBadge> machine);

    FileOutlineView* outline() const { return outline_; }
    FileTreeItemModel* itemModel() const { return model_; }
    const std::shared_ptr<FileTreeModel>& tree() const { return tree_; }

    // -- What the keys, clicks and menus do (public for the window's commands and for tests).
    void showTree(std::shared_ptr<FileTreeModel> tree);
    void select(const std::optional<std::filesystem::path>& url, bool revealing);
    void revealFolder(const std::filesystem::path& folder);
    std::vector<std::shared_ptr<FileNode>> selectedNodes() const;
    void openSelected();
    void removeSelected();
    void renameSelected();
    void beginRename(const std::shared_ptr<FileNode>& node);
    void endRename(bool committing);
    QLineEdit* renameField() const { return renameField_; }
    const std::optional<std::filesystem::path>& pendingSelection() const { return pendingSelection_; }
    // The context menu for a right-click on a node (none: empty space or a notice).
    std::vector<MenuItem> menuItems(const std::shared_ptr<FileNode>& clicked);
    // The folder a row stands for: the folder, a file's folder, the root for none.
    std::optional<std::filesystem::path> targetFolder(const std::shared_ptr<FileNode>& node) const;
    // What a drop would do, and carrying it out; `source` is the drag's source widget (none from
    // another application).
    Qt::DropAction dropAction(const QDropEvent& event);
    bool drop(const QDropEvent& event);
    Qt::DropAction dropAction(const QMimeData& data, QPoint position, Qt::DropActions allowed, QObject* source);
    bool drop(const QMimeData& data, QPoint position, Qt::DropActions allowed, QObject* source);
    const std::vector<std::shared_ptr<FileNode>>& dragged() const { return dragged_; }

private:
    void render();
    void reload(const std::shared_ptr<FileNode>& folder);
    void reopen(const std::shared_ptr<FileNode>& node);
    void selectNode(const std::shared_ptr<FileNode>& node, bool revealing);
    void selectPending();
    void open(const std::shared_ptr<FileNode>& node, bool focus);
    void clicked(const QModelIndex& index);
    void doubleClicked(const QModelIndex& index);
    void expansionChanged(const QModelIndex& index, bool expanded);
    void selectionChanged();
    void takeKeyboard(KeyboardOwner::Act act);
    void placeRenameField();
    void showContextMenu(const QPoint& position);
    std::optional<std::filesystem::path> frontFile() const;
    std::optional<std::string> linkTarget(const FileNode& node) const;
    std::vector<std::shared_ptr<FileNode>> entriesActedOn(const std::shared_ptr<FileNode>& node) const;
    std::shared_ptr<FileNode> nodeAt(const QPoint& viewportPosition) const;
    struct DropPlan {
        std::shared_ptr<FileNode> folder;
        bool inside = false;
        std::optional<FileTreeDrop::OutsideDrop> outside;
    };
    std::optional<DropPlan> plan(const QMimeData& data, QPoint position, Qt::DropActions allowed, QObject* source);
    void dropFiles(std::vector<std::filesystem::path> files, FileLocation target, bool copying, Qt::DropActions allowed);
    void expandForDrop(const std::shared_ptr<FileNode>& folder);

    WorkspaceFiles& files_;
    FileOutlineView* outline_ = nullptr;
    FileTreeItemModel* model_ = nullptr;
    ObservedRender* render_ = nullptr;
    QMenu* menu_ = nullptr;
    std::shared_ptr<FileTreeModel> tree_;
    std::optional<std::filesystem::path> selected_;
    std::int64_t revealRequest_ = 0;
    std::int64_t folderRevealRequest_ = 0;
    bool reloading_ = false;
    UITask revealing_;
    std::shared_ptr<FileNode> renaming_;
    QPointer<QLineEdit> renameField_;
    std::optional<std::filesystem::path> pendingSelection_;
    std::vector<std::shared_ptr<FileNode>> dragged_;
    std::vector<UITask> work_;
};

}  // namespace kestrow
