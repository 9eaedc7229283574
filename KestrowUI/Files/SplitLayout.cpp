/*
 * Cuts a rectangle into at most three consecutive strips along one axis, giving the first whatever
 * the other two leave.
 */
#include "KestrowUI/Files/SplitLayout.h"

#include <algorithm>
#include <cmath>

namespace kestrow {

std::vector<QRect> SplitLayout::place(const QRect& bounds, int count) const {
    std::vector<QRect> places;
    if (count <= 0) return places;
    const int handle = count >= 2 ? 1 : 0;
    const int t = count >= 3 ? static_cast<int>(std::lround(std::max(0.0, trailing))) : 0;
    const int length = across ? bounds.width() : bounds.height();
    // With a length of 300, three parts and `trailing` 99.6, t is 100 and p is 199, so the strips
    // start at 0, 199 and 200.
    const int p = std::max(0, length - t - handle);
    const int lengths[3] = {p, handle, t};
    int at = 0;
    for (int index = 0; index < std::min(count, 3); ++index) {
        places.push_back(across ? QRect(bounds.x() + at, bounds.y(), lengths[index], bounds.height())
                                : QRect(bounds.x(), bounds.y() + at, bounds.width(), lengths[index]));
        at += lengths[index];
    }
    return places;
}

}  // namespace kestrow
