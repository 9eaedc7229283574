#pragma once

// Shared by the JSON fuzz target and the JSON tests: two readings compared as values and kinds.

#include "KestrowBase/Json.h"

#include <bit>
#include <cstdint>

namespace kestrow::fuzzing {

// Equal, and every number of the same kind: nlohmann's == takes 5, 5u and 5.0 for one value.
// Doubles are compared by their bits, so that 0.0 and -0.0 differ (and a NaN equals itself).
inline bool sameKinds(const Json& left, const Json& right) {
    if (left.type() != right.type() || left.size() != right.size()) return false;
    if (left.is_object()) {
        for (auto member = left.begin(); member != left.end(); ++member) {
            const auto other = right.find(member.key());
            if (other == right.end() || !sameKinds(*member, *other)) return false;
        }
        return true;
    }
    if (left.is_array()) {
        for (std::size_t index = 0; index < left.size(); ++index) {
            if (!sameKinds(left[index], right[index])) return false;
        }
        return true;
    }
    if (left.is_number_float()) {
        return std::bit_cast<std::uint64_t>(left.get<double>()) == std::bit_cast<std::uint64_t>(right.get<double>());
    }
    return left == right;
}

}  // namespace kestrow::fuzzing
