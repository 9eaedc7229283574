#pragma once

#include "KestrowUI/Sessions/ShownElsewhereBadge.h"

#include <QImage>
#include <QPainter>

namespace kestrow::testing {

// The other window's mark alone, to compare with what a view adds when it shows it.
inline QImage shownElsewhereBadgeImage() {
    QImage image(16, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    ShownElsewhereBadge::paintEndingAt(painter, 13, 6, Qt::black);
    return image;
}

}  // namespace kestrow::testing
