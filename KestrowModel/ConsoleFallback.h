#pragma once

#include <string_view>

namespace kestrow::ConsoleFallback {

// The answer when the application found none within its budget.
inline constexpr std::string_view tooSlow =
    "Moorwick did not answer in time. Write the same again in a moment.";
// The hook helper's own answer when it cannot reach the application or reads no whole reply.
inline constexpr std::string_view unreachable =
    "Moorwick did not answer: it may not be running on the computer. Write again once it is.";

}  // namespace kestrow::ConsoleFallback
