/*
 * Builds the tree's context menu and runs the removing and in-place renaming of entries. Menu
 * actions and the selection commands end in the same calls to the files workspace, after a check
 * for protected entries. A rename lives in two members, the node and its text field, which are set
 * together and cleared together. It begins by placing a field over the row and ends once, whether
 * through a key, loss of focus, a vanished row or the start of another rename. The rename itself
 * runs as a task that selects the new path on success.
 */
#include "KestrowModel/FilePathText.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/FileTree/FileOutlineView.h"
#include "KestrowUI/FileTree/FileTreeItemModel.h"
#include "KestrowUI/FileTree/FileTreeView.h"
#include "KestrowUI/Files/WorkspaceFiles.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

#include <algorithm>

namespace kestrow {

namespace {

// The rename field's own keys: Escape keeps the name, Return or Enter renames. Both end there:
// the field would pass Return on to the tree, which would open the file or fold the folder.
class RenameKeys final : public QObject {
public:
    // The callback gets true to commit and false to give up. The parent owns the filter, so it
    // goes away with the field.
    RenameKeys(QObject* parent, std::function<void(bool)> end) : QObject(parent), end_(std::move(end)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(bool)> end_;
};

// Returning true swallows the key, so the field does not see Return and raises no editingFinished
// for it; other keys pass on unchanged.
bool RenameKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Escape: end_(false); return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: end_(true); return true;
        default: return QObject::eventFilter(watched, event);
    }
}

// How much of a file's name the rename field selects first: the name without its last
// extension, or all of it when that leaves nothing (counted in UTF-16 units, as the field counts).
int selectedLength(const QString& name, bool isDirectory) {
    if (isDirectory) return int(name.size());
    const int dot = int(name.lastIndexOf('.'));
    // "notes.txt" has its dot at 5 and selects "notes"; "a.tar.gz" selects "a.tar". ".profile"
    // (dot at 0) and "README" (no dot, -1) are selected whole.
    return dot > 0 ? dot : int(name.size());
}

}  // namespace

// A click inside the selection acts on the whole selection, a click outside it on the clicked
// entry alone.
std::vector<std::shared_ptr<FileNode>> FileTreeView::entriesActedOn(const std::shared_ptr<FileNode>& node) const {
    auto selected = selectedNodes();
    if (std::find(selected.begin(), selected.end(), node) != selected.end()) return selected;
    return {node};
}

// A null `clicked` stands for empty space and leaves only the new file, new folder and hidden
// files items. The actions hold the view weakly, because a menu may still be open when the view is
// gone; what they act on is fixed when the menu is built.
std::vector<MenuItem> FileTreeView::menuItems(const std::shared_ptr<FileNode>& clicked) {
    std::vector<MenuItem> items;
    if (!tree_) return items;
    QPointer<FileTreeView> self(this);
    const bool isFile = clicked && !clicked->isDirectory();
    const bool isLocal = clicked && !clicked->machine;
    if (isFile) {
        items.push_back(MenuItem::button("Open", [self, clicked] {
            if (self) self->open(clicked, true);
        }));
        MenuItem external = MenuItem::button("Open with Default App", [self, clicked] {
            if (self && self->files_.openExternally) self->files_.openExternally(clicked->url());
        });
        external.shown = isLocal;
        items.push_back(std::move(external));
        items.push_back(MenuItem::makeSeparator());
        // Folders in the selection are left out. The list still has at least one entry, because
        // the clicked node is itself a file.
        std::vector<std::filesystem::path> mentioned;
        const auto selected = selectedNodes();
        if (std::find(selected.begin(), selected.end(), clicked) != selected.end()) {
            for (const auto& node : selected) {
                if (!node->isDirectory()) mentioned.push_back(node->url());
            }
        } else {
            mentioned.push_back(clicked->url());
        }
        MenuItem mention = MenuItem::button(
            "Mention in Session",
            [self, mentioned] {
                if (self) self->files_.mention(mentioned);
            },
            files_.mentionTarget && files_.mentionTarget().has_value());
        mention.help = std::string("Type ") + (mentioned.size() == 1 ? "this file" : "these files") +
                       " into the prompt of the session in front";
        items.push_back(std::move(mention));
        items.push_back(MenuItem::makeSeparator());
    }
    const std::optional<std::filesystem::path> folder = targetFolder(clicked);
    items.push_back(MenuItem::button("New File\u2026", [self, folder] {
        if (self) self->files_.askForNewFile(folder);
    }));
    items.push_back(MenuItem::button("New Folder\u2026", [self, folder] {
        if (self) self->files_.askForNewFolder(folder);
    }));
    items.push_back(MenuItem::makeSeparator());
    if (clicked) {
        // Renaming looks at the clicked entry only, while removing is disabled as soon as one
        // entry of the acted-on set is protected.
        const bool protectedEntry = tree_->isProtected(*clicked);
        MenuItem rename = MenuItem::button(
            "Rename",
            [self, clicked] {
                if (self) self->beginRename(clicked);
            },
            !protectedEntry);
        rename.shortcut = QKeySequence(Qt::Key_F2);
        items.push_back(std::move(rename));
        const auto acted = entriesActedOn(clicked);
        const bool anyProtected =
            std::any_of(acted.begin(), acted.end(), [&](const auto& node) { return tree_->isProtected(*node); });
        MenuItem remove = MenuItem::button(
            isLocal ? "Move to Trash" : "Delete\u2026",
            [self, acted] {
                if (!self) return;
                std::vector<FileLocation> locations;
                for (const auto& node : acted) locations.push_back(node->location());
                self->files_.askToRemove(locations);
            },
            !acted.empty() && !anyProtected);
        remove.shortcut = QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace);
        items.push_back(std::move(remove));
        items.push_back(MenuItem::makeSeparator());
        MenuItem reveal = MenuItem::button("Reveal in Files", [self, clicked] {
            if (self && self->files_.revealExternally) self->files_.revealExternally(clicked->url());
        });
        reveal.shown = isLocal;
        items.push_back(std::move(reveal));
        items.push_back(MenuItem::button("Copy Path", [self, clicked] {
            if (!self || !self->files_.copyToPasteboard) return;
            self->files_.copyToPasteboard(clicked->machine ? clicked->path() : clicked->url().generic_string());
        }));
        items.push_back(MenuItem::button("Copy Relative Path", [self, clicked] {
            if (!self || !self->tree_ || !self->files_.copyToPasteboard) return;
            // Outside the tree there is no relative path, and the clipboard keeps what it had.
            if (const auto relative = self->tree_->relativePath(clicked->url())) self->files_.copyToPasteboard(*relative);
        }));
        items.push_back(MenuItem::makeSeparator());
    }
    // The label shows the setting as the menu is built; the action reads it again when chosen and
    // flips the value it finds then.
    const bool showsHidden = files_.services() && files_.services()->showsHiddenFiles.get();
    items.push_back(MenuItem::button(showsHidden ? "Hide Hidden Files" : "Show Hidden Files", [self] {
        if (self) self->files_.setShowsHiddenFiles(!(self->files_.services() && self->files_.services()->showsHiddenFiles.get()));
    }));
    return items;
}

std::shared_ptr<FileNode> FileTreeView::nodeAt(const QPoint& viewportPosition) const {
    return model_->node(outline_->indexAt(viewportPosition));
}

void FileTreeView::showContextMenu(const QPoint& position) {
    renderMenu(*menu_, menuItems(nodeAt(position)));
    // Opened without an event loop of its own.
    menu_->popup(outline_->viewport()->mapToGlobal(position));
}

// All or nothing: one protected entry among the selected ones refuses the whole removal with a
// beep. An empty selection does nothing, silently.
void FileTreeView::removeSelected() {
    const auto nodes = selectedNodes();
    if (nodes.empty() || !tree_) return;
    if (std::any_of(nodes.begin(), nodes.end(), [&](const auto& node) { return tree_->isProtected(*node); })) {
        if (files_.beep) files_.beep();
        return;
    }
    std::vector<FileLocation> locations;
    for (const auto& node : nodes) locations.push_back(node->location());
    files_.askToRemove(locations);
}

void FileTreeView::renameSelected() {
    const auto nodes = selectedNodes();
    if (nodes.size() != 1 || !tree_ || tree_->isProtected(*nodes.front())) {
        if (files_.beep) files_.beep();
        return;
    }
    beginRename(nodes.front());
}

// At most one rename is open at a time, so a running one is committed before the new field is
// made.
void FileTreeView::beginRename(const std::shared_ptr<FileNode>& node) {
    endRename(true);
    const QModelIndex row = model_->indexOf(node.get());
    if (!row.isValid()) return;
    const QString name = QString::fromStdString(node->name());
    // As a child of the viewport, the field shares the coordinates that visualRect answers in.
    auto* field = new QLineEdit(name, outline_->viewport());
    field->setAccessibleName("Name of " + name);
    field->installEventFilter(new RenameKeys(field, [this](bool committing) { endRename(committing); }));
    // Losing the focus also ends editing, so clicking elsewhere commits the name. The comparison
    // keeps a late signal of an older field from ending a newer rename.
    connect(field, &QLineEdit::editingFinished, this, [this, field] {
        if (field == renameField_) endRename(true);
    });
    // Both members must be set before the field is placed, which returns at once without them.
    renaming_ = node;
    renameField_ = field;
    placeRenameField();
    // Placing may have ended the rename because the row has no visible cell; the field is then
    // already waiting for deletion and must not be shown.
    if (!renameField_) return;
    outline_->scrollTo(row);
    field->show();
    field->setFocus(Qt::OtherFocusReason);
    field->setSelection(0, selectedLength(name, node->isDirectory()));
}

void FileTreeView::placeRenameField() {
    if (!renaming_ || !renameField_) return;
    const QModelIndex row = model_->indexOf(renaming_.get());
    const QRect cell = row.isValid() ? outline_->visualRect(row) : QRect();
    if (cell.isEmpty()) {
        // Its row went (a folder above it closed, the entry left the listing).
        endRename(false);
        return;
    }
    const int left = cell.left() + 17;
    // A cell from 40 to 239 puts the field at 57 with a width of 239 - 40 - 21 = 178. A narrow
    // cell from 40 to 100 would leave 39, so the minimum of 60 applies. The height of 22 is
    // centred on the row.
    renameField_->setGeometry(left, cell.center().y() - 11, std::max(cell.right() - cell.left() - 21, 60), 22);
}

// Safe to call with no rename open.
void FileTreeView::endRename(bool committing) {
    if (!renaming_) return;
    const std::shared_ptr<FileNode> node = renaming_;
    QPointer<QLineEdit> field = renameField_;
    // Cleared before the field is touched: hiding it or moving the focus can raise signals that
    // lead back here, and that second call must find nothing left to end.
    renaming_.reset();
    renameField_ = nullptr;
    // If the field was already destroyed, the old name stands in for the text and nothing is
    // renamed.
    const std::string text = field ? field->text().toStdString() : node->name();
    if (field) {
        field->disconnect(this);
        if (field->hasFocus()) outline_->setFocus(Qt::OtherFocusReason);
        field->hide();
        // Deletion waits for the event loop, since this can run inside the key filter that the
        // field owns.
        field->deleteLater();
    }
    if (!committing || text == node->name()) return;
    const FileLocation location = node->location();
    const std::string parent = FilePathText::trimmed(FilePathText::parent(location.path));
    // The path to select uses the name without surrounding spaces: " b.txt " typed for "/p/a.txt"
    // looks for "/p/b.txt". The workspace gets the text as typed.
    const QString trimmedName = QString::fromStdString(text).trimmed();
    const std::filesystem::path renamed = FilePathText::joined(parent, trimmedName.toStdString());
    std::erase_if(work_, [](const UITask& task) { return task.isFinished(); });
    work_.emplace_back(
        [this, location, text, renamed](std::stop_token) -> QCoro::Task<> {
            auto guard = guardOwner(this);
            const bool done = co_await files_.rename(location, text);
            // A failed rename leaves the selection as it is, and a destroyed view must not be
            // touched after the wait.
            if (!done || guard.gone()) co_return;
            pendingSelection_ = renamed;
            selectPending();
        },
        "file tree rename");
}

}  // namespace kestrow
