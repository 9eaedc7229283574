#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow::terminalLinks {

// The URLs written in a line of text, as [begin, end) ranges of code points: http, https, ftp
// and file URLs and mailto addresses. A URL stops at white space, quotes and angle brackets;
// punctuation at its end (a full stop, a comma, a closing bracket without its opening one) is
// taken to belong to the sentence around it.
std::vector<std::pair<std::size_t, std::size_t>> findUrls(std::u32string_view text);

}  // namespace kestrow::terminalLinks
