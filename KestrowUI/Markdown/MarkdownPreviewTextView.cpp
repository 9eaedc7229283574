/*
 * Shows a laid-out document in a read-only text widget and keeps it in a centred column through
 * the margins of the document's root frame. Each resize recomputes those margins and writes them
 * only when they differ. Painting runs the base text pass first, then draws the document's boxes
 * in scrolled coordinates. A link click spans two handlers: the press stores the link under the
 * pointer, and the release reports it through a callback if the pointer is still on that link and
 * nothing was selected.
 */
#include "KestrowUI/Markdown/MarkdownPreviewTextView.h"

#include "KestrowUI/Markdown/PreviewBoxes.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

bool isUndoOrRedo(const QKeyEvent& key) {
    return key.matches(QKeySequence::Undo) || key.matches(QKeySequence::Redo);
}

}  // namespace

MarkdownPreviewTextView::MarkdownPreviewTextView(QWidget* parent) : QTextEdit(parent) {
    setObjectName("markdownPreviewText");
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setAcceptRichText(true);
    // Set after setReadOnly, which replaces the interaction flags with its own.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that came and went with the text's height would change the viewport width, and with it
    // the margins and the line breaks.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, moves arrive only while a button is held, and the cursor would not change
    // on hover.
    viewport()->setMouseTracking(true);
}

MarkdownPreviewTextView::Inset MarkdownPreviewTextView::inset(double bodySize, double width) {
    const double column = std::round(46 * bodySize);
    // At body size 14 the column is 644. A width of 800 gives sides of 78; a width of 600 would
    // give -22, so the minimum of 17 holds and the text narrows instead.
    const double side = std::max(std::round(1.2 * bodySize), std::floor((width - column) * 0.5));
    return {side, std::round(0.9 * bodySize)};
}

MarkdownPreviewTextView::Inset MarkdownPreviewTextView::currentInset() const {
    const QTextFrameFormat format = document()->rootFrame()->frameFormat();
    return {format.leftMargin(), format.topMargin()};
}

void MarkdownPreviewTextView::fitInset() { fitInset(*document(), bodySize, viewport()->width(), tailRoom); }

void MarkdownPreviewTextView::fitInset(QTextDocument& document, double bodySize, double width, double tailRoom) {
    const Inset wanted = inset(bodySize, width);
    QTextFrame* root = document.rootFrame();
    QTextFrameFormat format = root->frameFormat();
    const double bottom = wanted.top + tailRoom;
    // A resize that alters only the height stops here and costs no new layout.
    if (format.leftMargin() == wanted.side && format.rightMargin() == wanted.side && format.topMargin() == wanted.top &&
        format.bottomMargin() == bottom) {
        return;
    }
    format.setLeftMargin(wanted.side);
    format.setRightMargin(wanted.side);
    format.setTopMargin(wanted.top);
    format.setBottomMargin(bottom);
    root->setFrameFormat(format);
}

void MarkdownPreviewTextView::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    fitInset();
}

// Quote bars and rules are painted here, over the text Qt has just painted (and laid out) in the
// same place: they take no room in it.
void MarkdownPreviewTextView::paintEvent(QPaintEvent* event) {
    QTextEdit::paintEvent(event);
    const PreviewBoxes* boxes = document() ? PreviewBoxes::of(*document()) : nullptr;
    if (!boxes) return;
    QPainter painter(viewport());
    // Boxes are painted in document coordinates: scrolled down by 300, a dirty strip at 0 to 50 in
    // the viewport covers 300 to 350 in the document.
    const QPointF scrolled(horizontalScrollBar()->value(), verticalScrollBar()->value());
    painter.translate(-scrolled);
    boxes->paint(painter, *document(), QRectF(event->rect()).translated(scrolled));
}

void MarkdownPreviewTextView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (onEscape) onEscape();
        return;
    }
    if (isUndoOrRedo(*event)) {
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// Escape and the undo keys are this view's own, before any shortcut of the window.
bool MarkdownPreviewTextView::event(QEvent* event) {
    // Accepting the override makes Qt send the key on as an ordinary press, so keyPressEvent must
    // handle the same keys.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) || isUndoOrRedo(*key)) {
            event->accept();
            return true;
        }
    }
    return QTextEdit::event(event);
}

void MarkdownPreviewTextView::mousePressEvent(QMouseEvent* event) {
    // Any other button, or a press off a link, stores an empty string, which the release takes as
    // no click.
    pressedLink_ = event->button() == Qt::LeftButton ? anchorAt(event->position().toPoint()) : QString();
    QTextEdit::mousePressEvent(event);
}

void MarkdownPreviewTextView::mouseMoveEvent(QMouseEvent* event) {
    QTextEdit::mouseMoveEvent(event);
    const bool overLink = !anchorAt(event->position().toPoint()).isEmpty();
    viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void MarkdownPreviewTextView::mouseReleaseEvent(QMouseEvent* event) {
    // Whether the drag selected text, asked before the text control's own release: a click on a
    // link in a focused view selects the link as its focus mark, which is no selection the person made.
    const bool selecting = textCursor().hasSelection();
    QTextEdit::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || pressedLink_.isEmpty()) return;
    const QString link = anchorAt(event->position().toPoint());
    // A press on one link released over another reports neither.
    if (link == pressedLink_ && !selecting && onLink) onLink(link);
    pressedLink_.clear();
}

}  // namespace kestrow
