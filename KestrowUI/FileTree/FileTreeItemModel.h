#pragma once

#include "KestrowModel/FileKey.h"
#include "KestrowUI/FileTree/FileTreeModel.h"
#include "KestrowUI/Machines/MachineBadge.h"

#include <QAbstractItemModel>

#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace kestrow {

// The file tree as a Qt item model: each row is a FileNode or a FileNotice of the shown tree,
// kept by identity. A folder's rows are asked of the tree the first time the view asks for them
// and kept as the view was last told, so that a changed folder can be taken out and put back in
// one step each (Qt must see the old rows while they are removed). Main thread only.
class FileTreeItemModel final : public QAbstractItemModel {
public:
    enum Role {
        // The row's height: taller for a notice that stands in place of a folder's contents.
        RowHeightRole = Qt::UserRole + 1,
        // How the row's text is cut where the panel is too narrow for it: a name in its middle,
        // so its ending shows; a notice at its end, so its sentence reads from the start.
        TextElideRole,
        UnsavedRole,
        ReadingRole,
        // A notice's most lines: it wraps by word rather than being cut on one line.
        NoticeLinesRole,
    };
    static constexpr int noticeLines = 2;
    static constexpr int rowHeight = 24;
    static constexpr int inPlaceNoticeHeight = 36;

    explicit FileTreeItemModel(QObject* parent = nullptr);
    ~FileTreeItemModel() override;

    // Shows another tree (none: nothing), starting over.
    void show(std::shared_ptr<FileTreeModel> tree);
    const std::shared_ptr<FileTreeModel>& tree() const { return tree_; }
    // A folder's rows changed (none or the root: the top level).
    void reloadFolder(const std::shared_ptr<FileNode>& folder);
    // A row's look changed (its reading mark, its unsaved mark).
    void redraw(const FileTreeItem* item);
    void setUnsaved(std::set<FileKey> unsaved);
    const std::set<FileKey>& unsaved() const { return unsaved_; }
    void setMachine(std::optional<MachineBadge> machine);
    // The shown target of a link on this computer, relative to the root, "~" for the home folder.
    std::function<std::optional<std::string>(const FileNode&)> linkTarget;

    QModelIndex indexOf(const FileTreeItem* item) const;
    FileTreeItem* item(const QModelIndex& index) const;
    std::shared_ptr<FileNode> node(const QModelIndex& index) const;
    std::shared_ptr<FileNotice> notice(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;

private:
    struct Shown {
        std::vector<std::shared_ptr<FileTreeItem>> rows;
    };
    struct Place {
        const FileTreeItem* folder = nullptr;
        int row = 0;
        // The folder's own row (-1 for the root), so that parent() costs one lookup. A folder's
        // rows are forgotten whenever its own place changes.
        int folderRow = -1;
    };
    const FileTreeItem* folderOf(const QModelIndex& parent) const;
    // The index's row while the view was told of it, without taking a share of it: what the
    // view asks of every row in each layout (its flags, whether it has children) costs one
    // lookup. None for an index of rows since taken out.
    const FileTreeItem* shownItem(const QModelIndex& index) const;
    const FileNode* shownNode(const QModelIndex& index) const;
    Shown& shown(const FileTreeItem* folder) const;
    std::shared_ptr<FileNode> folderNode(const FileTreeItem* folder) const;
    void forget(const FileTreeItem* folder, std::vector<std::shared_ptr<FileTreeItem>>& keep);
    QVariant nodeData(const FileNode& node, int role) const;
    QVariant noticeData(const FileNotice& notice, int role) const;

    std::shared_ptr<FileTreeModel> tree_;
    std::set<FileKey> unsaved_;
    std::optional<MachineBadge> machine_;
    mutable std::unordered_map<const FileTreeItem*, Shown> shown_;
    mutable std::unordered_map<const FileTreeItem*, Place> places_;
};

}  // namespace kestrow
