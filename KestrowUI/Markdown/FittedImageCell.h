#pragma once

#include <QObject>
#include <QTextObjectInterface>

namespace kestrow {

// Draws the preview's image runs: each image fitted to the width the text has, never enlarged,
// scaled while drawing with smooth filtering (no scaled copy is kept).
class FittedImageCell final : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument* document, int position, const QTextFormat& format) override;
    void drawObject(QPainter* painter, const QRectF& frame, QTextDocument* document, int position,
                    const QTextFormat& format) override;
};

}  // namespace kestrow
