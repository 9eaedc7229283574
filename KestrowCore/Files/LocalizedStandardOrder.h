#pragma once

#include <string>
#include <string_view>

namespace kestrow {

// The order file browsers sort names in: letter case ignored and runs of digits compared by their
// value ("item2" before "item10"). Negative, zero or positive as `a` comes before, with or after
// `b`; names that differ only in case compare as equal.
int localizedStandardCompare(std::string_view a, std::string_view b);

// One run of letters and other characters as localizedStandardCompare compares it: case-folded.
std::string localizedStandardFolded(std::string_view run);

// localizedStandardCompare, with names it calls equal put in plain text order, for sorting.
bool localizedStandardLess(std::string_view a, std::string_view b);

}  // namespace kestrow
