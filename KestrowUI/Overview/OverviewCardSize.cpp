#include "KestrowUI/Overview/OverviewCardSize.h"

#include <algorithm>

namespace kestrow {

namespace {

// The medium card is 198 high, not 200: two of its prompt and reply lines fit exactly.
constexpr std::array<OverviewCardMeasures, 5> table{{
    {240, 340, 150, 380, 1},
    {290, 420, 198, 700, 1},
    {360, 540, 290, 1400, 2},
    {460, 700, 420, 2600, 2},
    {600, 960, 600, 5000, 3},
}};

}  // namespace

std::optional<OverviewCardSize> overviewCardSize(int rawValue) {
    if (rawValue < 0 || rawValue >= static_cast<int>(table.size())) return std::nullopt;
    return static_cast<OverviewCardSize>(rawValue);
}

OverviewCardSize stepped(OverviewCardSize size, int steps) {
    const long raw = std::clamp(static_cast<long>(size) + static_cast<long>(steps), 0L, static_cast<long>(table.size()) - 1);
    return static_cast<OverviewCardSize>(raw);
}

const OverviewCardMeasures& measures(OverviewCardSize size) { return table.at(static_cast<std::size_t>(size)); }

}  // namespace kestrow
