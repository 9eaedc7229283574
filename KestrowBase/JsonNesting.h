#pragma once

#include <cstddef>

namespace kestrow::json {

// How deeply arrays and objects may nest in a text that json::parse accepts: a deeper one reads
// as no JSON. Every reader that walks a value recurses once a level; a file of nothing but
// "[[[[…" must not overflow a thread's stack or cost memory out of all proportion to its size.
// What we and the agents write stays far below.
inline constexpr std::size_t maximumNesting = 512;

}  // namespace kestrow::json
