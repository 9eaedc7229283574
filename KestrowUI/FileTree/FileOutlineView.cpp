/*
 * Turns key presses, drags and layout changes of a tree view into callbacks that its owner sets.
 * Drags are put to `dropAction` on entering and on each move, and once more at the drop before
 * `drop` carries it out. Callbacks may be unset: a key other than Return or Enter then goes on to
 * QTreeView, and a drop is refused.
 */
#include "KestrowUI/FileTree/FileOutlineView.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QPainter>

namespace kestrow {

namespace {

// Enter on the keypad arrives with Qt::KeypadModifier set, so without this mask it would not
// compare equal to Qt::NoModifier.
Qt::KeyboardModifiers modifiersOf(const QKeyEvent& event) {
    // Keypad and group switches are not modifiers here.
    return event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
}

}  // namespace

FileOutlineView::FileOutlineView(QWidget* parent) : QTreeView(parent) {}

void FileOutlineView::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = modifiersOf(*event);
    const int key = event->key();
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        // Return is the tree's even when nobody listens: the outline's own handling would start
        // editing the row.
        if (onReturn) onReturn();
        event->accept();
        return;
    }
    if (key == Qt::Key_Escape && modifiers == Qt::NoModifier && onEscape) {
        onEscape();
        event->accept();
        return;
    }
    if (key == Qt::Key_Backspace && modifiers == (Qt::ControlModifier | Qt::ShiftModifier) && onRemove) {
        onRemove();
        event->accept();
        return;
    }
    if (key == Qt::Key_F2 && modifiers == Qt::NoModifier && onRename) {
        onRename();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// Puts the owner's answer on the event and tells whether a drop would be taken; with no
// `dropAction` set it refuses.
bool FileOutlineView::answerDrag(QDragMoveEvent* event) {
    const Qt::DropAction action = dropAction ? dropAction(*event) : Qt::IgnoreAction;
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return false;
    }
    event->setDropAction(action);
    event->accept();
    return true;
}

void FileOutlineView::dragEnterEvent(QDragEnterEvent* event) {
    // Entered whenever the outline could take what is dragged, so that every move over a row is
    // asked about; a row that refuses shows no operation.
    if (!answerDrag(event)) {
        // Qt sends move events only after an accepted enter, so the enter is accepted here with no
        // action.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
    }
}

void FileOutlineView::dragMoveEvent(QDragMoveEvent* event) {
    answerDrag(event);
}

void FileOutlineView::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
}

void FileOutlineView::dropEvent(QDropEvent* event) {
    const Qt::DropAction action = dropAction ? dropAction(*event) : Qt::IgnoreAction;
    // `drop` runs only after an action was given, and its false also leaves the event ignored, so
    // the drag's source hears of no action.
    if (action == Qt::IgnoreAction || !drop || !drop(*event)) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

void FileOutlineView::startDrag(Qt::DropActions supportedActions) {
    // The base call runs the drag to its end before it returns, so onDragEnd comes after the drop
    // was handled.
    if (onDragStart) onDragStart();
    QTreeView::startDrag(supportedActions);
    if (onDragEnd) onDragEnd();
}

void FileOutlineView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    // Called after the base class has laid out, so the owner reads the rows' new places.
    if (onLayoutChange) onLayoutChange();
}

void FileOutlineView::setDimmed(bool dimmed) {
    if (dimmed_ == dimmed) return;
    dimmed_ = dimmed;
    viewport()->update();
}

void FileOutlineView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (!dimmed_) {
        QTreeView::drawRow(painter, option, index);
        return;
    }
    // Save and restore keep the half opacity from reaching whatever the same painter draws next.
    painter->save();
    painter->setOpacity(0.5);
    QTreeView::drawRow(painter, option, index);
    painter->restore();
}

void FileOutlineView::scrollContentsBy(int dx, int dy) {
    QTreeView::scrollContentsBy(dx, dy);
    if (onLayoutChange) onLayoutChange();
}

}  // namespace kestrow
