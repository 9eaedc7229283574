#include "KestrowUI/Markdown/PreviewBoxes.h"

#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>

#include <algorithm>
#include <optional>

namespace kestrow {

namespace {

// The room a block's lines take, from the top of the first to the bottom of the last, as Qt
// steps down the page for them: a line of proportional height takes that share of its own.
struct Span {
    double top = 0;
    double bottom = 0;
};

double lastLineAdvance(const QTextBlockFormat& format, const QTextLine& line) {
    switch (format.lineHeightType()) {
    case QTextBlockFormat::ProportionalHeight:
        return line.height() * format.lineHeight() / 100;
    default:
        // A fixed height's line is placed so that its bottom is where the next one starts.
        return line.height();
    }
}

// None while the block is not laid out.
std::optional<Span> spanOf(const QTextDocument& document, int number) {
    const QTextBlock block = document.findBlockByNumber(number);
    const QTextLayout* layout = block.isValid() ? block.layout() : nullptr;
    if (!layout || layout->lineCount() == 0) return std::nullopt;
    const double y = layout->position().y();
    const QTextLine last = layout->lineAt(layout->lineCount() - 1);
    return Span{y, y + last.y() + lastLineAdvance(block.blockFormat(), last)};
}

void paintBox(QPainter& painter, const PreviewBoxes::Box& box, double left, double right, Span first, Span last) {
    const QColor colour = QColor::fromRgba(box.colour);
    const double x0 = left + box.left;
    const double x1 = right - box.right;
    switch (box.kind) {
    case PreviewBoxes::Kind::quote:
        painter.fillRect(QRectF(QPointF(x0, first.top - box.above), QPointF(x0 + box.width, last.bottom + box.below)), colour);
        break;
    case PreviewBoxes::Kind::rule:
        painter.fillRect(QRectF(QPointF(x0, last.bottom + box.padding - box.width / 2),
                                QPointF(x1, last.bottom + box.padding + box.width / 2)),
                         colour);
        break;
    }
}

}  // namespace

PreviewBoxes::PreviewBoxes(QTextDocument& document) : QObject(&document) { setObjectName("previewBoxes"); }

const PreviewBoxes* PreviewBoxes::of(const QTextDocument& document) {
    return dynamic_cast<const PreviewBoxes*>(document.findChild<QObject*>("previewBoxes", Qt::FindDirectChildrenOnly));
}

void PreviewBoxes::paint(QPainter& painter, const QTextDocument& document, const QRectF& clip) const {
    const QTextFrameFormat root = document.rootFrame()->frameFormat();
    const double left = root.leftMargin();
    const double right = document.textWidth() - root.rightMargin();
    for (const std::vector<Box>& level : levels) {
        // Those ending above the clip are passed over; a box not laid out yet lies below it.
        const auto from = std::partition_point(level.begin(), level.end(), [&](const Box& box) {
            const auto last = spanOf(document, box.last);
            return last && last->bottom + box.below + box.padding + box.width < clip.top();
        });
        for (auto box = from; box != level.end(); ++box) {
            const auto first = spanOf(document, box->first);
            if (!first || first->top - box->above > clip.bottom()) break;
            const auto last = spanOf(document, box->last);
            paintBox(painter, *box, left, right, *first, last ? *last : Span{clip.bottom(), clip.bottom()});
        }
    }
}

}  // namespace kestrow
