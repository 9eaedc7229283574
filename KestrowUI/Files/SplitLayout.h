#pragma once

#include <QRect>

#include <vector>

namespace kestrow {

// Where the parts of a split go: the first part takes what the handle (one pixel, with two or
// more parts) and the third part's `trailing` length leave, never less than nothing; the parts
// stand side by side when `across`, else top to bottom. Parts after the third get no place.
struct SplitLayout {
    bool across = false;
    double trailing = 0;

    std::vector<QRect> place(const QRect& bounds, int count) const;
};

}  // namespace kestrow
