#include "KestrowUI/Settings/PaneTabs.h"

#include <QStyle>
#include <QStyleOptionTabWidgetFrame>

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

}  // namespace kestrow
