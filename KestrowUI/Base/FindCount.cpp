/*
 * Picks the words by checks in order: nothing typed, no matches, a chosen match, then the bare
 * count.
 */
#include "KestrowUI/Base/FindCount.h"

namespace kestrow {

std::string findCountText(std::size_t count, std::optional<std::size_t> current, bool typed) {
    if (!typed) return {};
    if (count == 0) return "No matches";
    // current counts from zero: 2 of 12 reads "3 of 12".
    if (current) return std::to_string(*current + 1) + " of " + std::to_string(count);
    return count == 1 ? "1 match" : std::to_string(count) + " matches";
}

}  // namespace kestrow
