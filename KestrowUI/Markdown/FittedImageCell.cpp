/*
 * Sizes an image run to the line it stands in and paints the image, read from the run's format,
 * into that frame.
 */
#include "KestrowUI/Markdown/FittedImageCell.h"

#include "KestrowUI/Markdown/MarkdownPreviewText.h"

#include <QImage>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>

namespace kestrow {

namespace {

QImage imageOf(const QTextFormat& format) { return format.property(MarkdownPreviewText::imageProperty).value<QImage>(); }

}  // namespace

QSizeF FittedImageCell::intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) {
    const QImage image = imageOf(format);
    if (image.isNull() || !document) return {};
    const QTextFrameFormat root = document->rootFrame()->frameFormat();
    // A document without a text width reports -1; the page's width then stands in.
    const double width = document->textWidth() > 0 ? document->textWidth() : document->pageSize().width();
    const QTextBlock block = document->findBlock(position);
    const double indent = block.isValid() ? block.blockFormat().leftMargin() : 0;
    // At a width of 600 with root margins of 20 on each side and a block indent of 40, 520 is
    // left.
    const double line = width - root.leftMargin() - root.rightMargin() - indent;
    return MarkdownPreviewText::fitted(image.deviceIndependentSize(), line, 0);
}

void FittedImageCell::drawObject(QPainter* painter, const QRectF& frame, QTextDocument*, int, const QTextFormat& format) {
    const QImage image = imageOf(format);
    if (image.isNull()) return;
    // The painter is shared with the rest of the text, so its hints and mode are put back
    // afterwards.
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter->drawImage(frame, image);
    painter->restore();
}

}  // namespace kestrow
