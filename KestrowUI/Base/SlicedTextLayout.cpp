#include "KestrowUI/Base/SlicedTextLayout.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QTextDocument>
#include <QTextLayout>

namespace kestrow {

namespace {

// A block Qt does not lay out (hidden) counts as laid out.
bool laidOut(const QTextBlock& block) {
    return !block.isVisible() || (block.layout() && block.layout()->lineCount() > 0);
}

}  // namespace

SlicedTextLayout::SlicedTextLayout(QTextDocument& document, Clock clock)
    : document_(&document), clock_(std::move(clock)), next_(document.begin()) {
    document.documentLayout()->installEventFilter(this);
    // Started again after each slice, not repeating: a repeating timer due at once fires again
    // in the same turn whenever another timer due is restarted meanwhile (Qt's layout restarts
    // its own after every step), two slices and more in a turn of the window's thread.
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, [this] { slice(); });
    timer_.start();
}

SlicedTextLayout::~SlicedTextLayout() {
    if (document_) document_->documentLayout()->removeEventFilter(this);
}

bool SlicedTextLayout::finished() const { return document_ && laidOut(document_->lastBlock()); }

bool SlicedTextLayout::reaches(int position) const {
    // Qt lays a text out from its start: a block with its lines has all those above it laid out.
    return document_ && laidOut(document_->findBlock(position));
}

bool SlicedTextLayout::eventFilter(QObject*, QEvent* event) {
    if (event->type() != QEvent::Timer || finished()) return false;
    // Qt means to lay out another step; the slices do it, from the start if Qt began anew.
    if (!timer_.isActive()) {
        next_ = document_->begin();
        started_ = false;
        timer_.start();
    }
    return true;
}

void SlicedTextLayout::slice() {
    if (!document_) {
        timer_.stop();
        return;
    }
    // The first turn is the one that showed the document, and has its work already.
    if (!started_) {
        started_ = true;
        timer_.start();
        return;
    }
    QAbstractTextDocumentLayout& layout = *document_->documentLayout();
    // Laid out anew since the last slice (a new width): from the start again.
    if (next_.isValid() && next_.previous().isValid() && !laidOut(next_.previous())) next_ = document_->begin();
    // A block's rectangle lays the text out to its end, in Qt's steps, kept small as the slices
    // hold its growing ones back. Asked for a block not laid out yet, it takes a step.
    // A step goes in a slice whose time left holds one as long as the last, or in a slice that
    // has done nothing yet.
    const auto start = clock_();
    bool worked = false;
    while (next_.isValid()) {
        const bool step = !laidOut(next_);
        const auto spent = clock_() - start;
        if (worked && spent + (step ? lastStep_ : std::chrono::steady_clock::duration{}) >= sliceBudget) break;
        const auto before = step ? clock_() : start;
        (void)layout.blockBoundingRect(next_);
        if (step) lastStep_ = clock_() - before;
        worked = true;
        next_ = next_.next();
    }
    if (next_.isValid()) {
        timer_.start();
    } else {
        // Qt's size reports were held back with its steps.
        emit layout.documentSizeChanged(layout.documentSize());
    }
    if (onSlice) onSlice();
}

}  // namespace kestrow
