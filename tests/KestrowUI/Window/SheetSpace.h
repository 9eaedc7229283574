#pragma once

#include <QLayout>
#include <QTest>
#include <QWidget>

#include <algorithm>

namespace kestrow::testing {

// The height between the lowest widget a person can see in a sheet and the sheet's bottom edge.
// Only widgets that hold no visible widget of their own count: a container that fills the sheet
// would hide the strip under its last row.
inline int emptyUnderLastWidget(const QWidget& sheet) {
    int lowest = 0;
    for (const QWidget* child : sheet.findChildren<QWidget*>()) {
        if (child->isWindow() || !child->isVisibleTo(&sheet)) continue;
        const auto inner = child->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        const bool holdsVisible = std::ranges::any_of(
            inner, [&](const QWidget* grand) { return !grand->isWindow() && grand->isVisibleTo(&sheet); });
        if (holdsVisible) continue;
        lowest = std::max(lowest, child->mapTo(&sheet, QPoint(0, child->height())).y());
    }
    return sheet.height() - lowest;
}

// How much taller the sheet is than its layout needs at the sheet's width: height the layout must
// spread somewhere, as a band between or inside its rows.
inline int spareHeight(const QWidget& sheet) {
    const QLayout* layout = sheet.layout();
    const int needed = layout->hasHeightForWidth() ? layout->totalHeightForWidth(sheet.width())
                                                   : layout->totalSizeHint().height();
    return sheet.height() - needed;
}

// Waits for the layout requests a change posts to reach the sheet, then says whether it is as tall
// as its layout needs.
inline bool settlesToItsLayout(const QWidget& sheet) {
    return QTest::qWaitFor([&] { return spareHeight(sheet) == 0; }, 2000);
}

}  // namespace kestrow::testing
