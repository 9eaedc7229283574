#pragma once

#include <cstddef>
#include <string_view>

namespace kestrow::text {

// At most the first `limit` bytes, never ending inside a UTF-8 sequence (it may end inside a
// cluster); for bounds on what is kept, where counting characters would cost a pass over it all.
std::string_view utf8Prefix(std::string_view text, std::size_t limit);

}  // namespace kestrow::text
