#pragma once

#include "KestrowBase/Time.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrow {

// One prompt of a session, as a provider read it or the store gives it back.
struct UserQuery {
    std::int64_t sequence = 0;  // its position within the session's prompts as read, from 0
    std::string text{};           // as typed and shown
    std::string searchText{};     // what search looks in
    std::optional<Date> timestamp{};

    friend bool operator==(const UserQuery&, const UserQuery&) = default;
};

}  // namespace kestrow
