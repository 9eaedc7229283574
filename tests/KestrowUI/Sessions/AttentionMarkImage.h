#pragma once

#include "KestrowUI/Sessions/AttentionMark.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

namespace kestrow::testing {

// An attention's mark alone, to compare with what a view adds when it shows it.
inline QImage attentionMarkImage(Attention attention) {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    AttentionMark::paint(painter, QRectF(3, 3, AttentionMark::size, AttentionMark::size), attention, QApplication::palette());
    return image;
}

}  // namespace kestrow::testing
