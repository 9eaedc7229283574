/*
 * Feeds a Qt view from a FileTreeModel, taking a folder's rows from the tree when they are first
 * needed. One table holds the rows last told for each folder and a second maps each of those rows
 * to its folder and position, so the two must change together. Indexes carry raw row pointers, and
 * node(), notice() and shownItem() look a pointer up in the second table before they follow it. A
 * reload announces the removal of the old rows and then the insertion of the new ones.
 */
#include "KestrowUI/FileTree/FileTreeItemModel.h"

#include "KestrowUI/Common/FileIcons.h"
#include "KestrowUI/Common/MachineFileDrag.h"
#include "KestrowUI/Common/SymbolicLink.h"
#include "KestrowUI/FileTree/FileTreeWording.h"

#include <QApplication>
#include <QMimeData>
#include <QPalette>
#include <QSize>
#include <QStyle>
#include <QUrl>

namespace kestrow {

namespace {

// "archive.tar.gz" gives "gz". A name whose last dot comes first, such as ".profile", counts as
// having no extension, and so does a name without a dot.
std::string extensionOf(const FileNode& node) {
    const std::string& name = node.name();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

}  // namespace

FileTreeItemModel::FileTreeItemModel(QObject* parent) : QAbstractItemModel(parent) {}

FileTreeItemModel::~FileTreeItemModel() = default;

// Both tables are emptied inside the reset, because their entries point at items of the old tree
// and the view drops its indexes at the same moment.
void FileTreeItemModel::show(std::shared_ptr<FileTreeModel> tree) {
    beginResetModel();
    tree_ = std::move(tree);
    shown_.clear();
    places_.clear();
    endResetModel();
}

// Qt names the top level with an invalid index, so that maps to the root node, which has no row of
// its own.
const FileTreeItem* FileTreeItemModel::folderOf(const QModelIndex& parent) const {
    if (!tree_) return nullptr;
    return parent.isValid() ? static_cast<const FileTreeItem*>(parent.internalPointer()) : tree_->rootNode().get();
}

// Recovers shared ownership from a raw pointer by finding the row in its parent's stored list. The
// root is in no such list and is handled apart. An item without a recorded place gives null.
std::shared_ptr<FileNode> FileTreeItemModel::folderNode(const FileTreeItem* folder) const {
    if (!tree_ || !folder || folder->isNotice()) return nullptr;
    if (folder == tree_->rootNode().get()) return tree_->rootNode();
    const auto place = places_.find(folder);
    if (place == places_.end()) return nullptr;
    const auto& rows = shown_.at(place->second.folder).rows;
    return std::static_pointer_cast<FileNode>(rows.at(static_cast<std::size_t>(place->second.row)));
}

// The entry is made before the rows are asked for, and it stays empty for a file, so a second
// request finds it and does not go to the tree again.
FileTreeItemModel::Shown& FileTreeItemModel::shown(const FileTreeItem* folder) const {
    if (const auto found = shown_.find(folder); found != shown_.end()) return found->second;
    Shown& made = shown_[folder];
    if (auto node = folderNode(folder); node && node->isDirectory()) {
        made.rows = tree_->rows(node);
        // The lookup cannot fail here: folderNode() gave a node, so the folder is either the root
        // or has a place.
        const int folderRow = folder == tree_->rootNode().get() ? -1 : places_.at(folder).row;
        places_.reserve(places_.size() + made.rows.size());
        for (std::size_t row = 0; row < made.rows.size(); ++row) {
            places_[made.rows[row].get()] = Place{folder, static_cast<int>(row), folderRow};
        }
    }
    return made;
}

// Takes out the rows of a folder and of everything below it, in both tables. The row objects move
// into `keep` instead of being destroyed, so the caller decides how long their pointers remain
// good.
void FileTreeItemModel::forget(const FileTreeItem* folder, std::vector<std::shared_ptr<FileTreeItem>>& keep) {
    const auto found = shown_.find(folder);
    if (found == shown_.end()) return;
    std::vector<std::shared_ptr<FileTreeItem>> rows = std::move(found->second.rows);
    // The entry goes before the recursion, which erases further entries from the same table; from
    // here on only the local list is used.
    shown_.erase(found);
    for (auto& row : rows) {
        forget(row.get(), keep);
        places_.erase(row.get());
        keep.push_back(std::move(row));
    }
}

void FileTreeItemModel::reloadFolder(const std::shared_ptr<FileNode>& folder) {
    if (!tree_) return;
    const FileTreeItem* key = folder ? folder.get() : tree_->rootNode().get();
    const QModelIndex parent = indexOf(key);
    if (key != tree_->rootNode().get() && !parent.isValid()) return;  // not shown: asked afresh when it is
    const auto found = shown_.find(key);
    // A folder whose rows were not asked for has nothing to replace, and the next request reads it
    // fresh. The root goes on regardless, so that its first rows are announced.
    if (found == shown_.end()) {
        if (key != tree_->rootNode().get()) return;
    }
    // The old rows stay alive until the view has let go of them.
    std::vector<std::shared_ptr<FileTreeItem>> leaving;
    const int before = found == shown_.end() ? 0 : static_cast<int>(found->second.rows.size());
    if (before > 0) {
        beginRemoveRows(parent, 0, before - 1);
        forget(key, leaving);
        // The emptied entry is put back before the removal ends. Otherwise a view asking for the
        // row count at that point would make shown() fetch the new rows early, and the insertion
        // below would announce them a second time.
        shown_[key];
        endRemoveRows();
    } else {
        shown_.erase(key);
    }
    const std::shared_ptr<FileNode> node = folder ? folder : tree_->rootNode();
    // The rows are fetched before the insertion begins, since Qt wants the range in advance: three
    // rows are announced as 0 to 2. With no rows there is no valid range, so no insertion is
    // announced.
    std::vector<std::shared_ptr<FileTreeItem>> rows = tree_->rows(node);
    if (rows.empty()) {
        // An empty entry still records that the folder was asked, so shown() does not ask again.
        shown_[key];
        return;
    }
    beginInsertRows(parent, 0, static_cast<int>(rows.size()) - 1);
    places_.reserve(places_.size() + rows.size());
    // The rows and their places are both filled in before endInsertRows(), when the view may start
    // asking for them.
    Shown& now = shown_[key];
    now.rows = std::move(rows);
    const int folderRow = parent.isValid() ? parent.row() : -1;
    for (std::size_t row = 0; row < now.rows.size(); ++row) {
        places_[now.rows[row].get()] = Place{key, static_cast<int>(row), folderRow};
    }
    endInsertRows();
}

// Does nothing for the root or for an item that is not shown, as indexOf() gives an invalid index
// for both.
void FileTreeItemModel::redraw(const FileTreeItem* item) {
    const QModelIndex index = indexOf(item);
    if (index.isValid()) emit dataChanged(index, index);
}

// An equal set is dropped early to spare the repaint. Otherwise all shown nodes are redrawn, which
// covers those that lose the mark as well as those that gain it.
void FileTreeItemModel::setUnsaved(std::set<FileKey> unsaved) {
    if (unsaved == unsaved_) return;
    unsaved_ = std::move(unsaved);
    // Only rows the view was told of can show a mark; the rest ask when they come.
    for (const auto& [item, place] : places_) {
        if (!item->isNotice()) redraw(item);
    }
}

// The machine enters the text of notices and not that of nodes, so only notice rows are redrawn.
void FileTreeItemModel::setMachine(std::optional<MachineBadge> machine) {
    if (machine == machine_) return;
    machine_ = std::move(machine);
    for (const auto& [item, place] : places_) {
        if (item->isNotice()) redraw(item);
    }
}

QModelIndex FileTreeItemModel::indexOf(const FileTreeItem* item) const {
    if (!tree_ || !item || item == tree_->rootNode().get()) return {};
    const auto place = places_.find(item);
    if (place == places_.end()) return {};
    return createIndex(place->second.row, 0, const_cast<FileTreeItem*>(item));
}

// Hands back the pointer just as the index holds it; the row may have been taken out since. Look
// it up in places_ before following it, as shownItem() does.
FileTreeItem* FileTreeItemModel::item(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return nullptr;
    return static_cast<FileTreeItem*>(index.internalPointer());
}

const FileTreeItem* FileTreeItemModel::shownItem(const QModelIndex& index) const {
    const FileTreeItem* found = item(index);
    // The lookup compares addresses and does not touch the item, so it also works for a pointer
    // whose row is gone.
    return found && places_.contains(found) ? found : nullptr;
}

const FileNode* FileTreeItemModel::shownNode(const QModelIndex& index) const {
    const FileTreeItem* found = shownItem(index);
    return found && !found->isNotice() ? static_cast<const FileNode*>(found) : nullptr;
}

std::shared_ptr<FileNode> FileTreeItemModel::node(const QModelIndex& index) const {
    const FileTreeItem* found = item(index);
    if (!found) return nullptr;
    const auto place = places_.find(found);
    // The place is tested first, because isNotice() follows the pointer. The returned share keeps
    // the row alive even if a reload takes it out while the caller uses it.
    if (place == places_.end() || found->isNotice()) return nullptr;
    return std::static_pointer_cast<FileNode>(shown_.at(place->second.folder).rows.at(std::size_t(place->second.row)));
}

std::shared_ptr<FileNotice> FileTreeItemModel::notice(const QModelIndex& index) const {
    const FileTreeItem* found = item(index);
    if (!found) return nullptr;
    const auto place = places_.find(found);
    if (place == places_.end() || !found->isNotice()) return nullptr;
    return std::static_pointer_cast<FileNotice>(shown_.at(place->second.folder).rows.at(std::size_t(place->second.row)));
}

QModelIndex FileTreeItemModel::index(int row, int column, const QModelIndex& parent) const {
    if (column != 0 || row < 0) return {};
    const FileTreeItem* folder = folderOf(parent);
    if (!folder) return {};
    // May fetch the folder's rows from the tree if this is the first request for them.
    const Shown& rows = shown(folder);
    if (row >= static_cast<int>(rows.rows.size())) return {};
    return createIndex(row, 0, rows.rows[std::size_t(row)].get());
}

QModelIndex FileTreeItemModel::parent(const QModelIndex& child) const {
    const FileTreeItem* found = item(child);
    if (!found) return {};
    const auto place = places_.find(found);
    // A folderRow of -1 means that the row lies at the top level, whose parent is the invalid
    // index.
    if (place == places_.end() || place->second.folderRow < 0) return {};
    return createIndex(place->second.folderRow, 0, const_cast<FileTreeItem*>(place->second.folder));
}

int FileTreeItemModel::rowCount(const QModelIndex& parent) const {
    const FileTreeItem* folder = folderOf(parent);
    if (!folder || folder->isNotice()) return 0;
    // Asking for the count is enough to load a folder's rows; a file ends up with an empty entry
    // and a count of 0.
    return static_cast<int>(shown(folder).rows.size());
}

int FileTreeItemModel::columnCount(const QModelIndex&) const {
    return 1;
}

// Answers from the node's kind alone, without loading rows, so drawing a closed folder does not
// read it. An empty folder therefore also reports children until it is opened.
bool FileTreeItemModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid()) return tree_ != nullptr;
    const FileNode* found = shownNode(parent);
    return found && found->isDirectory();
}

Qt::ItemFlags FileTreeItemModel::flags(const QModelIndex& index) const {
    // The invalid index stands for the empty area of the view, where a drop is accepted too.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    // A notice, or an index of a row since taken out, is enabled but cannot be selected, dragged
    // or dropped on.
    if (!shownNode(index)) return Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    return flags;
}

// The shares returned by node() and notice() hold the row while its data is put together.
QVariant FileTreeItemModel::data(const QModelIndex& index, int role) const {
    if (const auto found = node(index)) return nodeData(*found, role);
    if (const auto found = notice(index)) return noticeData(*found, role);
    return {};
}

QVariant FileTreeItemModel::nodeData(const FileNode& node, int role) const {
    // Asked for each role of each row the view paints: only the roles that show them look them up.
    const auto unsaved = [&] { return !node.isDirectory() && !unsaved_.empty() && unsaved_.contains(node.resolvedKey()); };
    const auto reading = [&] { return tree_ && tree_->isReadingSlowly(node); };
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return QString::fromStdString(node.name());
    case Qt::DecorationRole:
        // The style's reload icon is used when the icon theme has none of this name.
        if (reading()) return QIcon::fromTheme("view-refresh", QApplication::style()->standardIcon(QStyle::SP_BrowserReload));
        return FileIcons::icon(node.isDirectory(), extensionOf(node), node.entry.isSymbolicLink);
    case Qt::ToolTipRole: {
        QStringList lines;
        if (const auto target = linkTarget ? linkTarget(node) : std::nullopt) {
            lines << QString::fromStdString(SymbolicLink::help(node.name(), *target));
        }
        if (const auto refresh = tree_ ? tree_->slowRefresh(node) : std::nullopt) {
            lines << QString::fromStdString(FileTreeWording::refreshedEvery(refresh->first, refresh->second));
        }
        // With neither a link target nor a slow refresh to tell of, the value is empty and no tip
        // appears.
        if (lines.isEmpty()) return {};
        return lines.join('\n');
    }
    case Qt::AccessibleTextRole: {
        std::string text = node.name();
        if (const auto target = linkTarget ? linkTarget(node) : std::nullopt) text += ", a link to " + *target;
        if (unsaved()) text += ", unsaved changes";
        return QString::fromStdString(text);
    }
    case Qt::ForegroundRole:
        if (node.entry.isHidden) return QApplication::palette().brush(QPalette::PlaceholderText);
        return {};
    case Qt::SizeHintRole:
        return QSize(-1, rowHeight);
    case UnsavedRole:
        return unsaved();
    case ReadingRole:
        return reading();
    case RowHeightRole:
        return rowHeight;
    default:
        return {};
    }
}

QVariant FileTreeItemModel::noticeData(const FileNotice& notice, int role) const {
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return QString::fromStdString(FileTreeWording::noticeText(notice.kind, machine_));
    case Qt::ForegroundRole:
        return QApplication::palette().brush(QPalette::PlaceholderText);
    case Qt::SizeHintRole:
        // The size hint and RowHeightRole must agree: both give 36 for a notice in place of a
        // folder's contents and 24 for other notices.
        return QSize(-1, notice.isInPlace() ? inPlaceNoticeHeight : rowHeight);
    case RowHeightRole:
        return notice.isInPlace() ? inPlaceNoticeHeight : rowHeight;
    case TextElideRole:
        return int(Qt::ElideRight);
    case NoticeLinesRole:
        return noticeLines;
    default:
        return {};
    }
}

QStringList FileTreeItemModel::mimeTypes() const {
    return {"text/uri-list", QString::fromLatin1(MachineFileDrag::type)};
}

// Sorts the dragged nodes into local files, sent as URLs, and files on a machine, sent in the
// machine format. A selection can hold both. The caller owns the returned object.
QMimeData* FileTreeItemModel::mimeData(const QModelIndexList& indexes) const {
    QList<QUrl> urls;
    std::vector<MachineFileDrag::File> machineFiles;
    QStringList paths;
    for (const QModelIndex& index : indexes) {
        const auto found = node(index);
        if (!found) continue;  // a notice cannot be dragged
        if (found->machine) {
            machineFiles.emplace_back(*found->machine, found->path());
        } else {
            urls << QUrl::fromLocalFile(QString::fromStdString(found->url().generic_string()));
        }
        // Paths of both kinds are gathered, so the plain text of a mixed selection names the local
        // files as well.
        paths << QString::fromStdString(found->path());
    }
    // If just notices were picked there is nothing to drag, and Qt starts no drag on null.
    if (urls.isEmpty() && machineFiles.empty()) return nullptr;
    auto* data = new QMimeData;
    if (!urls.isEmpty()) data->setUrls(urls);
    if (!machineFiles.empty()) {
        MachineFileDrag::setFiles(*data, machineFiles);
        // Another application takes a machine file as its path.
        data->setText(paths.join('\n'));
    }
    return data;
}

Qt::DropActions FileTreeItemModel::supportedDragActions() const {
    return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions FileTreeItemModel::supportedDropActions() const {
    return Qt::CopyAction | Qt::MoveAction;
}

}  // namespace kestrow
