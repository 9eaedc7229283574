#pragma once

#include <cstddef>

namespace kestrow::detail {

// Mixes one more hash into a running one (the boost formula, widened to 64 bits).
inline std::size_t combineHash(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

}  // namespace kestrow::detail
