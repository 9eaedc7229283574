#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// The display name of a plan word as the agents store it ("some_tier" gives "Some Tier", "TEAM"
// gives "Team"): every "_" a blank, every word capitalised (its first letter in title case, the
// others in lower case). None for an empty word or one with anything but letters, "_" and the
// marks that belong to a letter before them; a digit, blank or hyphen refuses the whole word, and
// so does text that is not UTF-8.
std::optional<std::string> planName(std::string_view word);

}  // namespace kestrow
