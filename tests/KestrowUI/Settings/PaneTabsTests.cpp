#include "KestrowUI/Settings/PaneTabs.h"

#include <QImage>
#include <QRegion>
#include <QTabWidget>
#include <QWidget>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

void fill(QTabWidget& tabs, QTabWidget::TabPosition position, QSize size) {
    tabs.setTabPosition(position);
    for (const char* title : {"General", "Agents", "Themes"}) tabs.addTab(new QWidget(&tabs), title);
    tabs.resize(size);
    // Shown, as a paint finds it: QTabWidget places its pane as it lays itself out.
    tabs.show();
}

QImage drawn(QWidget& widget, const QRegion& region) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    widget.render(&image, QPoint(), region);
    return image;
}

// The frame drawn over its own clip is QTabWidget's, pixel for pixel: the whole widget, a part of
// it, and a paint of two rectangles, with the tabs above and below.
TEST(PaneTabsTest, DrawsAsATabWidgetWould) {
    const QSize size(524, 660);
    const QRegion whole(QRect(QPoint(0, 0), size));
    const QRegion part(QRect(30, 10, 200, 300));
    const QRegion twoRects = QRegion(0, 0, 120, 700) + QRegion(400, 500, 124, 160);
    for (const auto position : {QTabWidget::North, QTabWidget::South}) {
        PaneTabs ours;
        QTabWidget theirs;
        fill(ours, position, size);
        fill(theirs, position, size);
        for (const QRegion& region : {whole, part, twoRects}) {
            EXPECT_TRUE(drawn(ours, region) == drawn(theirs, region))
                << "position " << int(position) << ", region " << region.boundingRect().x() << "," << region.boundingRect().y();
        }
    }
}

}  // namespace
}  // namespace kestrow
