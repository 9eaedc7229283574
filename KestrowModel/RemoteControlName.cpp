/*
 * Splits a conversation's name into title and place, and gives the title only for a known place.
 */
#include "KestrowModel/RemoteControlName.h"

#include <algorithm>

namespace kestrow {

std::optional<std::string> RemoteControlName::title(std::string_view name, const std::vector<std::string>& places) {
    // Searching from the end keeps separators inside the title: "a · b · mac" with the place "mac"
    // gives "a · b".
    const auto split = name.rfind(separator);
    if (split == std::string_view::npos) return std::nullopt;
    const std::string_view place = name.substr(split + separator.size());
    if (std::find(places.begin(), places.end(), place) == places.end()) return std::nullopt;
    return std::string(name.substr(0, split));
}

}  // namespace kestrow
