#include "KestrowUI/Editor/EditorTextView.h"

#include "KestrowUI/Base/WindowCommandKey.h"
#include "KestrowUI/Editor/EditorBuffer.h"
#include "KestrowUI/Editor/EditorPlacement.h"
#include "KestrowUI/Editor/LineNumberRuler.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>

namespace kestrow {

namespace {

enum class HistoryKey { none, undo, redo };

// The keys that step the file's history, as the window's menu has them: Ctrl+Shift+Z undoes and
// Ctrl+Alt+Shift+Z redoes (Qt's text would take Ctrl+Shift+Z for redo), Ctrl+Z and Ctrl+Y as in
// any text.
HistoryKey historyKeyOf(const QKeyEvent& key) {
    const auto modifiers = key.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key.key() == Qt::Key_Z) {
        if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier) || modifiers == Qt::ControlModifier) return HistoryKey::undo;
        if (modifiers == (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) return HistoryKey::redo;
        return HistoryKey::none;
    }
    if (key.matches(QKeySequence::Undo)) return HistoryKey::undo;
    if (key.matches(QKeySequence::Redo)) return HistoryKey::redo;
    return HistoryKey::none;
}

}  // namespace

QUndoStack* EditorTextView::undoStackOf(const QObject* widget) {
    if (!widget) return nullptr;
    return qobject_cast<QUndoStack*>(widget->property(undoStackProperty).value<QObject*>());
}

EditorTextView::EditorTextView(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName("editorText");
    setProperty(EditorPlacement::editorProperty, true);
    setFrameShape(QFrame::NoFrame);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(false);
    document()->setUndoRedoEnabled(false);
    document()->setDocumentMargin(4);
    ruler_ = new LineNumberRuler(*this, font());
}

void EditorTextView::setUndoStack(QUndoStack* stack) { setProperty(undoStackProperty, QVariant::fromValue<QObject*>(stack)); }

bool EditorTextView::isComposing() const {
    const QTextLayout* layout = textCursor().block().layout();
    return layout && !layout->preeditAreaText().isEmpty();
}

QRectF EditorTextView::blockGeometry(const QTextBlock& block) const {
    return blockBoundingGeometry(block).translated(contentOffset());
}

void EditorTextView::setRulerWidth(int width) { setViewportMargins(width, 0, 0, 0); }

void EditorTextView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && !isComposing() && onEscape) {
        onEscape();
        event->accept();
        return;
    }
    // The window's menu takes these keys while its item is enabled; one that reaches the text
    // (the item disabled, or no menu) does what the item would, never the opposite.
    if (const HistoryKey history = historyKeyOf(*event); history != HistoryKey::none) {
        QUndoStack* stack = undoStackOf(this);
        const auto file = buffer.lock();
        if (stack && (!file || file->isEditable())) history == HistoryKey::undo ? stack->undo() : stack->redo();
        event->accept();
        return;
    }
    // Any other window command of a character key left to the text is the menu's, disabled now:
    // a binding of the text's own for it would act where the menu does not.
    if (isWindowCommandKey(*event) && event->key() < Qt::Key_Escape) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void EditorTextView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    if (ruler_) ruler_->place();
}

void EditorTextView::show(const TextLocation& location) {
    const EditorPlacement::Ranges ranges = EditorPlacement::ranges(location, document()->toRawText());
    QTextCursor cursor(document());
    cursor.setPosition(ranges.selection.location);
    cursor.setPosition(ranges.selection.location + ranges.selection.length, QTextCursor::KeepAnchor);
    // The line's rows, from its first to its last: a long line wraps into many.
    QTextCursor lineStart(document());
    lineStart.setPosition(ranges.line.location);
    QTextCursor lineEnd(document());
    lineEnd.setPosition(ranges.line.location + ranges.line.length);
    const int top = cursorRect(lineStart).top();
    const int bottom = cursorRect(lineEnd).bottom();
    const bool inSight = top >= 0 && bottom <= viewport()->height();
    setTextCursor(cursor);
    // A line taller than the view never shows whole: the caret's row is brought into the middle.
    if (!inSight) centerCursor();
    if (location.column && ranges.line.length > 0 && isVisible()) flash(ranges.line.location, ranges.line.length);
}

void EditorTextView::flash(int start, int length) {
    flash_ = {start, length};
    const int mine = ++flashes_;
    viewport()->update();
    QTimer::singleShot(flashMilliseconds, this, [this, mine] {
        if (mine != flashes_) return;  // a later flash runs its own time
        flash_.reset();
        viewport()->update();
    });
}

void EditorTextView::setCurrentMatch(std::optional<std::pair<int, int>> match) {
    if (match == currentMatch_) return;
    currentMatch_ = match;
    viewport()->update();
}

// The match's rows of its block are drawn again over what the view painted: the find colour
// under its text in black, outlined, clipped to the match.
void EditorTextView::paintCurrentMatch() {
    const int length = document()->characterCount() - 1;
    const int start = std::clamp(currentMatch_->first, 0, length);
    const int end = std::clamp(currentMatch_->first + currentMatch_->second, start, length);
    if (end == start) return;
    const QTextBlock block = document()->findBlock(start);
    QTextLayout* layout = block.layout();
    if (!block.isValid() || !layout || !block.isVisible()) return;
    const QPointF offset = blockGeometry(block).topLeft();
    if (offset.y() > viewport()->height()) return;
    const int from = start - block.position();
    const int to = std::min(end - block.position(), block.length() - 1);
    QPainterPath shape;
    for (int at = 0; at < layout->lineCount(); ++at) {
        const QTextLine line = layout->lineAt(at);
        const int lineStart = line.textStart();
        const int lineEnd = lineStart + line.textLength();
        if (lineEnd <= from || lineStart >= to) continue;
        const qreal left = line.cursorToX(std::max(from, lineStart));
        const qreal right = line.cursorToX(std::min(to, lineEnd));
        shape.addRoundedRect(QRectF(offset.x() + left, offset.y() + line.y(), right - left, line.height()).adjusted(-2, 0, 2, 0), 3, 3);
    }
    if (shape.isEmpty()) return;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, currentMatchFill());
    painter.save();
    painter.setClipPath(shape);
    QTextLayout::FormatRange found;
    found.start = from;
    found.length = to - from;
    found.format.setForeground(currentMatchText());
    layout->draw(&painter, offset, {found}, shape.boundingRect());
    painter.restore();
    painter.setPen(QPen(currentMatchOutline(), 1.5));
    painter.drawPath(shape);
}

void EditorTextView::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (currentMatch_) paintCurrentMatch();
    if (!flash_) return;
    QTextCursor start(document());
    start.setPosition(std::min(flash_->first, document()->characterCount() - 1));
    QTextCursor end(document());
    end.setPosition(std::min(flash_->first + flash_->second, document()->characterCount() - 1));
    const QRect first = cursorRect(start);
    const QRect last = cursorRect(end);
    // One row: the line's text; more: every row it wraps into, edge to edge.
    const bool oneRow = first.top() == last.top();
    const QRect shown = oneRow ? QRect(QPoint(first.left(), first.top()), QPoint(last.right(), last.bottom()))
                               : QRect(QPoint(0, first.top()), QPoint(viewport()->width() - 1, last.bottom()));
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill(255, 221, 0, 110);
    painter.setPen(QPen(QColor(214, 170, 0), 1.5));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(shown).adjusted(-3, -1, 3, 1), 4, 4);
}

EditorPlace EditorTextView::place() const {
    const QTextCursor cursor = textCursor();
    const int top = document()->isEmpty() ? 0 : cursorForPosition(QPoint(0, 0)).block().position();
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart(), top};
}

void EditorTextView::restore(const EditorPlace& place) {
    const int length = document()->characterCount() - 1;
    QTextCursor cursor(document());
    const int start = std::clamp(place.selectionStart, 0, length);
    cursor.setPosition(start);
    cursor.setPosition(std::clamp(start + place.selectionLength, 0, length), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    if (length > 0 && place.top > 0) scrollToTop(std::min(place.top, length - 1));
}

void EditorTextView::scrollToTop(int position) {
    // The scroll bar of a plain text view counts rows of laid-out text: the rows of the blocks above.
    const QTextBlock target = document()->findBlock(position);
    int rows = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && block != target; block = block.next()) {
        rows += std::max(1, block.lineCount());
    }
    verticalScrollBar()->setValue(rows);
}

}  // namespace kestrow
