#pragma once

#include <array>
#include <optional>

namespace kestrow {

// The five sizes of the overview's cards, stepped through by the size bar and pinching. A size
// fixes a card's width range and height (in device-independent pixels), how much of the latest
// reply it shows and how many lines of the latest prompt. Raw values are saved with the window.
enum class OverviewCardSize { small = 0, medium = 1, large = 2, larger = 3, largest = 4 };

struct OverviewCardMeasures {
    int lowestWidth;
    int highestWidth;
    int height;
    int replyCharacters;
    int promptLines;
};

inline constexpr OverviewCardSize standardOverviewCardSize = OverviewCardSize::medium;
inline constexpr std::array<OverviewCardSize, 5> allOverviewCardSizes{
    OverviewCardSize::small, OverviewCardSize::medium, OverviewCardSize::large, OverviewCardSize::larger,
    OverviewCardSize::largest};

// The size with that raw value, for 0 through 4 only.
std::optional<OverviewCardSize> overviewCardSize(int rawValue);
// The size `steps` away, held within small ... largest.
OverviewCardSize stepped(OverviewCardSize size, int steps);
const OverviewCardMeasures& measures(OverviewCardSize size);

}  // namespace kestrow
