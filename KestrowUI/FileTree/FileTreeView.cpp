/*
 * Keeps an outline of files in step with the workspace's shown tree and turns clicks, keys and
 * selections on its rows into calls on the workspace. Changes arrive two ways: render() compares
 * the workspace's tree, front file and request counters with the copies held here, and the tree's
 * callbacks lead to reload(), which rebuilds rows and puts the selection back by node. Reveals run
 * as a coroutine held in revealing_, so they have to check on resuming that the view, tree and
 * request still stand. While reloading_ is set, opening and closing of rows is not taken as the
 * person's doing.
 */
#include "KestrowUI/FileTree/FileTreeView.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Base/KeyboardLoan.h"
#include "KestrowUI/Base/KeyboardTaking.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Common/MachineFileDrag.h"
#include "KestrowUI/Common/SymbolicLink.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/FileTree/FileOutlineView.h"
#include "KestrowUI/FileTree/FileRowDelegate.h"
#include "KestrowUI/FileTree/FileTreeItemModel.h"
#include "KestrowUI/Files/FilePanel.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QDropEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrow {

FileTreeView::FileTreeView(WorkspaceFiles& files, QWidget* parent) : QWidget(parent), files_(files) {
    outline_ = new FileOutlineView(this);
    model_ = new FileTreeItemModel(this);
    model_->linkTarget = [this](const FileNode& node) { return linkTarget(node); };
    outline_->setModel(model_);
    outline_->setHeaderHidden(true);
    outline_->header()->setStretchLastSection(true);
    outline_->setIndentation(14);
    outline_->setUniformRowHeights(false);
    outline_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // doubleClicked() toggles folders itself. With Qt's own expansion on as well, one double-click
    // would toggle twice and leave the folder as it was.
    outline_->setExpandsOnDoubleClick(false);
    outline_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    outline_->setTextElideMode(Qt::ElideMiddle);
    outline_->setItemDelegate(new FileRowDelegate(outline_));
    outline_->setFrameShape(QFrame::NoFrame);
    outline_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outline_->setDragEnabled(true);
    outline_->setAcceptDrops(true);
    outline_->setDropIndicatorShown(true);
    outline_->setDragDropMode(QAbstractItemView::DragDrop);
    outline_->setDefaultDropAction(Qt::MoveAction);
    outline_->setAccessibleName("Project files");
    outline_->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(outline_);
    menu_ = new QMenu(this);
    lendKeyboardWhileShown(*menu_, this);

    // The callbacks hold a QPointer, which turns null when the view is destroyed, so a late call
    // does nothing.
    QPointer<FileTreeView> self(this);
    outline_->onReturn = [self] {
        if (self) self->openSelected();
    };
    outline_->onEscape = [self] {
        if (self && self->files_.onFocusTerminal) self->files_.onFocusTerminal();
    };
    outline_->onRemove = [self] {
        if (self) self->removeSelected();
    };
    outline_->onRename = [self] {
        if (self) self->renameSelected();
    };
    outline_->dropAction = [self](const QDropEvent& event) { return self ? self->dropAction(event) : Qt::IgnoreAction; };
    outline_->drop = [self](const QDropEvent& event) { return self && self->drop(event); };
    outline_->onDragStart = [self] {
        if (!self) return;
        // The nodes are copied before the open rename is committed, so whatever the commit does to
        // the selection leaves the dragged set as it was when the drag began.
        self->dragged_ = self->selectedNodes();
        self->endRename(true);
    };
    outline_->onDragEnd = [self] {
        if (self) self->dragged_.clear();
    };
    outline_->onLayoutChange = [self] {
        if (self) self->placeRenameField();
    };
    connect(outline_, &QTreeView::clicked, this, &FileTreeView::clicked);
    connect(outline_, &QTreeView::doubleClicked, this, &FileTreeView::doubleClicked);
    connect(outline_, &QTreeView::expanded, this, [this](const QModelIndex& index) { expansionChanged(index, true); });
    connect(outline_, &QTreeView::collapsed, this, [this](const QModelIndex& index) { expansionChanged(index, false); });
    // setModel() installs the selection model, so this connection has to come after it. Setting
    // another model later would bring a new selection model that this is not connected to.
    connect(outline_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
    connect(outline_, &QWidget::customContextMenuRequested, this, &FileTreeView::showContextMenu);

    // An older folder reveal is not repeated when the panel is made again.
    folderRevealRequest_ = files_.folderRevealRequest.get();
    // Made last, so that render() finds the outline, model and callbacks in place. revealRequest_
    // still holds 0 here, so a file reveal counter that has already moved makes the first render
    // reveal the front file, while an earlier folder reveal is skipped.
    render_ = new ObservedRender(this, [this] { render(); });
}

FileTreeView::~FileTreeView() {
    // A rename still open ends here, so that its field leaving the keyboard renames nothing.
    endRename(false);
    // The tree is shared and can outlive the view, so its callbacks are emptied here.
    if (tree_) {
        tree_->onChange = nullptr;
        tree_->onProgressChange = nullptr;
    }
}

void FileTreeView::setMachine(std::optional<MachineBadge> machine) {
    // The badge is read for dimming before the next line moves it into the model. The other order
    // would test a badge already moved from.
    outline_->setDimmed(FilePanel::isAway(machine));
    model_->setMachine(std::move(machine));
}

// -- Following the workspace.

std::optional<std::filesystem::path> FileTreeView::frontFile() const {
    const auto editor = files_.editor();
    // The front file counts only when it lives where the tree does. With an editor on a machine
    // and a tree of this computer the two machine values differ, the result is empty, and the row
    // selection is cleared instead of pointing at a local file with the same path.
    if (!editor || !tree_ || editor->location.machine != tree_->location().machine) return std::nullopt;
    if (editor->location.machine) return std::filesystem::path(editor->location.path);
    return editor->url;
}

void FileTreeView::render() {
    // A tree of another type casts to null and is shown as no tree. The swap comes first because
    // the steps below look paths up in tree_.
    auto shown = std::dynamic_pointer_cast<FileTreeModel>(files_.tree.get());
    if (shown != tree_) showTree(shown);
    if (const auto& services = files_.services(); services && services->buffers()) {
        model_->setUnsaved(services->buffers()->unsavedKeys());
    }
    const std::optional<std::filesystem::path> selected = frontFile();
    if (const std::int64_t request = files_.folderRevealRequest.get(); request != folderRevealRequest_) {
        folderRevealRequest_ = request;
        if (const auto& folder = files_.folderToReveal.get()) revealFolder(*folder);
    }
    if (const std::int64_t request = files_.revealRequest.get(); request != revealRequest_) {
        // This comes after the folder reveal, and select() cancels a running reveal. When both
        // counters moved since the last render, the front file is therefore revealed and the
        // folder is not.
        revealRequest_ = request;
        select(selected, true);
    } else if (selected != selected_) {
        // Reached when the front file itself changed. A render for another reason, such as a new
        // set of unsaved files, leaves the rows the person chose alone.
        select(selected, false);
    }
    if (const auto asked = files_.panelToFocus.get()) {
        // One ask asks once, under the act it was made for.
        files_.panelToFocus.set(std::nullopt);
        takeKeyboard(asked->act);
    }
}

// Lets go of the old tree before taking the new one: its callbacks, a running reveal, an open
// rename (dropped, not committed) and a pending selection all belong to the tree being left. A
// null tree empties the model and stops there. Otherwise the callbacks are set and the whole tree
// is loaded into rows.
void FileTreeView::showTree(std::shared_ptr<FileTreeModel> tree) {
    if (tree_) {
        tree_->onChange = nullptr;
        tree_->onProgressChange = nullptr;
    }
    revealing_.cancel();
    endRename(false);
    pendingSelection_.reset();
    tree_ = std::move(tree);
    model_->show(tree_);
    if (!tree_) return;
    QPointer<FileTreeView> self(this);
    tree_->onChange = [self](const std::shared_ptr<FileNode>& folder) {
        if (self) self->reload(folder);
    };
    tree_->onProgressChange = [self](const std::shared_ptr<FileNode>& folder) {
        if (!self) return;
        self->model_->redraw(folder.get());
        self->placeRenameField();
    };
    reload(nullptr);
}

// Rebuilds the rows under one folder, or all rows when given null or the root. The selection is
// noted as nodes, since model indexes do not outlast the rebuild, and then found again through
// indexOf(). An entry that has gone has no valid index and drops out of the selection.
void FileTreeView::reload(const std::shared_ptr<FileNode>& folder) {
    if (!tree_) return;
    const std::vector<std::shared_ptr<FileNode>> noted = selectedNodes();
    // Makes expansionChanged() ignore the signals set off by the rebuild and by reopen().
    // Otherwise they would overwrite the isExpanded flags that reopen() reads, and report a state
    // change for folders nobody touched.
    reloading_ = true;
    const bool whole = !folder || folder == tree_->rootNode();
    model_->reloadFolder(whole ? nullptr : folder);
    reopen(whole ? tree_->rootNode() : folder);
    QItemSelection kept;
    for (const auto& node : noted) {
        const QModelIndex index = model_->indexOf(node.get());
        if (index.isValid()) kept.select(index, index);
    }
    if (kept.isEmpty()) {
        // None of the noted entries is left, so the selection falls back to the front file. The
        // flag is lowered for this call, so that an expansion signalled during it is recorded in
        // the ordinary way, and raised again for the steps below.
        const auto selected = selected_;
        reloading_ = false;
        select(selected, false);
        reloading_ = true;
    } else if (kept != outline_->selectionModel()->selection()) {
        outline_->selectionModel()->select(kept, QItemSelectionModel::ClearAndSelect);
    }
    placeRenameField();
    // Runs after the selection is put back, so that an entry waiting to be selected wins over the
    // kept one.
    selectPending();
    reloading_ = false;
}

// Opens folders from the top down, because a child's row is reached through its open parent. The
// walk stops at a closed folder. Open folders inside it keep their isExpanded flag but are not
// expanded by this pass.
void FileTreeView::reopen(const std::shared_ptr<FileNode>& node) {
    if (!node->children) return;
    for (const auto& child : *node->children) {
        if (!child->isDirectory() || !child->isExpanded) continue;
        const QModelIndex index = model_->indexOf(child.get());
        if (!index.isValid()) continue;
        outline_->expand(index);
        // The outline may lay the folder's rows out later; their indexes are wanted now (to
        // select the entries noted before the reload).
        model_->rowCount(index);
        reopen(child);
    }
}

// Gives the nodes from top to bottom as seen on screen, since selectedRows() promises no order.
// Callers rely on this when they take back() as the lowest selected row. Rows without a node are
// left out, so the result can be shorter than the selection.
std::vector<std::shared_ptr<FileNode>> FileTreeView::selectedNodes() const {
    std::vector<std::shared_ptr<FileNode>> nodes;
    QModelIndexList rows = outline_->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [this](const QModelIndex& a, const QModelIndex& b) {
        return outline_->visualRect(a).top() < outline_->visualRect(b).top();
    });
    for (const QModelIndex& index : rows) {
        if (auto node = model_->node(index)) nodes.push_back(std::move(node));
    }
    return nodes;
}

void FileTreeView::select(const std::optional<std::filesystem::path>& url, bool revealing) {
    // Stored even when there is no tree or the file is not loaded, because reload() falls back to
    // this path once more rows exist.
    selected_ = url;
    if (revealing) revealing_.cancel();
    if (!tree_) return;
    if (!url) {
        outline_->clearSelection();
        return;
    }
    if (!revealing) {
        // Without a reveal, only nodes already loaded are looked at. A file in a folder not yet
        // read clears the selection and opens nothing.
        const auto node = tree_->loadedNode(*url);
        if (node) {
            selectNode(node, false);
        } else {
            outline_->clearSelection();
        }
        return;
    }
    // Copies, because the coroutine goes on after this call returns: url is a reference, and the
    // shared pointer keeps the tree alive across the wait.
    const std::shared_ptr<FileTreeModel> tree = tree_;
    const std::filesystem::path wanted = *url;
    revealing_ = UITask(
        [this, tree, wanted](std::stop_token stop) -> QCoro::Task<> {
            auto guard = guardOwner(this);
            std::shared_ptr<FileNode> node = co_await tree->node(wanted, true);
            // The guard is asked first, since tree_ and selected_ can be read only while the view
            // exists. The other tests drop an answer that came too late: if the front file goes
            // from a.txt to b.txt while a.txt's folder is being read, selected_ is b.txt and the
            // node for a.txt is ignored.
            if (guard.gone() || stop.stop_requested() || tree != tree_ || selected_ != wanted) co_return;
            if (node) {
                selectNode(node, true);
            } else {
                outline_->clearSelection();
            }
        },
        "file tree reveal");
}

void FileTreeView::selectNode(const std::shared_ptr<FileNode>& node, bool revealing) {
    if (!tree_) return;
    const QModelIndex index = model_->indexOf(node.get());
    // With three files selected and one of them coming to the front, all three stay selected. A
    // single selected row, or a front file outside the selection, is replaced below.
    if (!revealing && outline_->selectionModel()->selectedRows().size() >= 2 &&
        outline_->selectionModel()->isSelected(index)) {
        return;  // a selection of several entries survives the editor following one of them
    }
    if (revealing) {
        auto ancestors = node->ancestors();
        std::reverse(ancestors.begin(), ancestors.end());
        for (const auto& folder : ancestors) {
            if (folder == tree_->rootNode()) continue;
            // Set apart from expand(), which does nothing for an invalid index. The flag then
            // still stands, and reopen() opens the folder at the next reload.
            folder->isExpanded = true;
            outline_->expand(model_->indexOf(folder.get()));
        }
    }
    // Asked for again after the ancestors were opened, since a row that had no index before may
    // have one now.
    const QModelIndex row = model_->indexOf(node.get());
    if (!row.isValid()) return;
    outline_->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    outline_->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    if (revealing) outline_->scrollTo(row);
}

// Shares revealing_ with select(), so a new reveal replaces the one under way. selected_ is left
// alone, because it stands for the front file and not for the folder shown here. The root is not
// selected, and a path that turns out to be a file is selected without being expanded.
void FileTreeView::revealFolder(const std::filesystem::path& folder) {
    revealing_.cancel();
    if (!tree_) return;
    const std::shared_ptr<FileTreeModel> tree = tree_;
    revealing_ = UITask(
        [this, tree, folder](std::stop_token stop) -> QCoro::Task<> {
            auto guard = guardOwner(this);
            std::shared_ptr<FileNode> node = co_await tree->node(folder, true);
            if (guard.gone() || stop.stop_requested() || tree != tree_ || !node) co_return;
            if (node == tree->rootNode()) co_return;
            selectNode(node, true);
            if (node->isDirectory()) {
                node->isExpanded = true;
                outline_->expand(model_->indexOf(node.get()));
            }
        },
        "file tree folder reveal");
}

// The pending path is kept while its node is not loaded, so each reload tries again. Once the node
// is found the wish is spent, even if it has no row to select.
void FileTreeView::selectPending() {
    if (!pendingSelection_ || !tree_) return;
    const auto node = tree_->loadedNode(*pendingSelection_);
    if (!node) return;
    pendingSelection_.reset();
    const QModelIndex row = model_->indexOf(node.get());
    if (!row.isValid()) return;
    outline_->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The arrows go on from the row selected, not from where the entry stood before.
    outline_->selectionModel()->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
    outline_->scrollTo(row);
}

void FileTreeView::takeKeyboard(KeyboardOwner::Act act) {
    // On the next turn: the panel is in its window by then. The window's keyboard owner lets an
    // act of the person's since (a click elsewhere) win over this one.
    QPointer<FileTreeView> self(this);
    QTimer::singleShot(0, this, [self, act] {
        // Qualified, because the member of the same name hides the free function.
        if (self) kestrow::takeKeyboard(self->outline_, Qt::OtherFocusReason, act);
    });
}

// -- Clicks and keys.

void FileTreeView::open(const std::shared_ptr<FileNode>& node, bool focus) {
    // On a machine the whole location goes along, since a path alone does not say which machine it
    // is on.
    if (node->machine) {
        files_.open(node->location(), std::nullopt, focus);
    } else {
        files_.open(node->url(), std::nullopt, focus);
    }
}

void FileTreeView::clicked(const QModelIndex& index) {
    const auto node = model_->node(index);
    if (!node || node->isDirectory()) return;
    const Qt::KeyboardModifiers held = QGuiApplication::keyboardModifiers();
    // A click with Shift or Ctrl is building a selection, so it opens no file.
    if (held & (Qt::ShiftModifier | Qt::ControlModifier)) return;
    open(node, false);
}

void FileTreeView::doubleClicked(const QModelIndex& index) {
    const auto node = model_->node(index);
    if (!node) return;
    if (node->isDirectory()) {
        outline_->setExpanded(index, !outline_->isExpanded(index));
    } else {
        open(node, true);
    }
}

// Opens one entry even when several are selected: the current row if it is part of the selection,
// otherwise the lowest selected row. With rows 2 and 5 selected and the current row elsewhere, row
// 5 is opened, or toggled if it is a folder.
void FileTreeView::openSelected() {
    const QModelIndex current = outline_->currentIndex();
    auto node = outline_->selectionModel()->isSelected(current) ? model_->node(current) : nullptr;
    if (!node) {
        const auto nodes = selectedNodes();
        if (nodes.empty()) return;
        node = nodes.back();
    }
    if (node->isDirectory()) {
        const QModelIndex index = model_->indexOf(node.get());
        outline_->setExpanded(index, !outline_->isExpanded(index));
    } else {
        open(node, true);
    }
}

void FileTreeView::expansionChanged(const QModelIndex& index, bool expanded) {
    // Done before the reloading_ test, because rows move during a reload too and the rename field
    // has to follow its row.
    placeRenameField();
    if (reloading_) return;
    const auto node = model_->node(index);
    if (!node) return;
    // This flag is what reopen() reads to restore open folders after a reload.
    node->isExpanded = expanded;
    if (tree_) tree_->shownFoldersChanged();
    if (files_.onStateChange) files_.onStateChange();
}

// Tells the workspace the folder the selection stands for and the selected files, folders left out
// of the list. With folder docs and file src/a.txt selected and a.txt current, it reports src and
// a.txt. An empty selection reports no folder and an empty list.
void FileTreeView::selectionChanged() {
    const QModelIndex current = outline_->currentIndex();
    std::optional<std::filesystem::path> folder;
    const auto nodes = selectedNodes();
    if (!nodes.empty()) {
        // selectNode() changes the selection before it moves the current row, so the current row
        // can be one no longer selected. The lowest selected row stands in for it then.
        const auto last = outline_->selectionModel()->isSelected(current) && model_->node(current) ? model_->node(current)
                                                                                                   : nodes.back();
        folder = targetFolder(last);
    }
    std::vector<std::filesystem::path> chosen;
    for (const auto& node : nodes) {
        if (!node->isDirectory()) chosen.push_back(node->url());
    }
    files_.panelSelectionChanged(folder, chosen);
}

std::optional<std::filesystem::path> FileTreeView::targetFolder(const std::shared_ptr<FileNode>& node) const {
    if (!node) return tree_ ? std::optional(tree_->root()) : std::nullopt;
    if (node->isDirectory()) return node->url();
    return node->url().parent_path();
}

// Gives the target text for a symbolic link on this computer whose destination is known, and
// nothing for other nodes. A tree without a file system passes an empty home.
std::optional<std::string> FileTreeView::linkTarget(const FileNode& node) const {
    if (node.machine || !node.entry.isSymbolicLink || !node.linkDestination || !tree_) return std::nullopt;
    const std::string home = tree_->fileSystem() ? tree_->fileSystem()->home() : std::string{};
    return SymbolicLink::target(*node.linkDestination, {tree_->root().generic_string()}, home);
}

}  // namespace kestrow
