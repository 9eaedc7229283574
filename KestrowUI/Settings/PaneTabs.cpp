#include "KestrowUI/Settings/PaneTabs.h"

#include <QPaintEvent>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>

namespace kestrow {

QSize PaneTabs::around(QSize page) const {
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    // The style insets the pages by the same margins at any size: any size larger than the page
    // tells them.
    const QSize trial = page + QSize(100, 100);
    option.rect = QRect(QPoint(0, 0), trial);
    const QRect pages = style()->subElementRect(QStyle::SE_TabWidgetTabContents, &option, this);
    return page + trial - pages.size();
}

// A paint of one rectangle clips to it, which draws the same pixels; QTabWidget draws the rest
// (a document-mode frame, a paint of several rectangles).
void PaneTabs::paintEvent(QPaintEvent* event) {
    if (documentMode() || event->region().rectCount() != 1) return QTabWidget::paintEvent(event);
    QStylePainter painter(this);
    painter.setClipRect(event->rect());
    QStyleOptionTabWidgetFrame option;
    initStyleOption(&option);
    // Where QTabWidget puts its pane as it lays out its tab bar and pages.
    option.rect = style()->subElementRect(QStyle::SE_TabWidgetTabPane, &option, this);
    painter.drawPrimitive(QStyle::PE_FrameTabWidget, option);
}

}  // namespace kestrow
