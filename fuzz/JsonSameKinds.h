#pragma once

// Shared by the JSON fuzz target and the JSON tests: two readings compared as values and kinds.

#include "KestrowBase/Json.h"

namespace kestrow::fuzzing {

// Equal, and every number of the same kind: nlohmann's == takes 5, 5u and 5.0 for one value.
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
    return left == right;
}

}  // namespace kestrow::fuzzing
