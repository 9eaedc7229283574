#pragma once

#include <QTreeView>

#include <functional>

class QDragMoveEvent;
class QDropEvent;

namespace kestrow {

// The outline of the files panel. Four keys become callbacks (Return or Enter, Escape,
// Ctrl+Shift+Backspace for removing, F2 for renaming); drops are decided and carried out by its
// owner, which sees the event's source to tell the tree's own drags from everybody else's.
class FileOutlineView final : public QTreeView {
public:
    explicit FileOutlineView(QWidget* parent = nullptr);

    std::function<void()> onReturn;
    std::function<void()> onEscape;
    std::function<void()> onRemove;
    std::function<void()> onRename;
    // What a drop at the event's place would do: the action, or Qt::IgnoreAction to refuse.
    std::function<Qt::DropAction(const QDropEvent& event)> dropAction;
    // Carries out the drop; false when refused.
    std::function<bool(const QDropEvent& event)> drop;
    // A drag of the selected rows starts and ends.
    std::function<void()> onDragStart;
    std::function<void()> onDragEnd;
    // The outline's frame changed or a folder opened or closed (the rename field follows its row).
    std::function<void()> onLayoutChange;

    // Rows drawn at half opacity: a listing kept from before its machine went away. Painted by the
    // rows themselves, so scrolling a dimmed outline draws each row once, in its place.
    void setDimmed(bool dimmed);
    bool isDimmed() const { return dimmed_; }

    // The row a drop at this place of the viewport lands on; invalid for empty space.
    QModelIndex rowAt(const QPoint& position) const { return indexAt(position); }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    bool answerDrag(QDragMoveEvent* event);

    bool dimmed_ = false;
};

}  // namespace kestrow
