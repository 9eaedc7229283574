#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kestrow {

// What a find bar says of its matches: "3 of 12", "12 matches" before any is chosen, "No
// matches"; empty with nothing typed.
std::string findCountText(std::size_t count, std::optional<std::size_t> current, bool typed);

}  // namespace kestrow
