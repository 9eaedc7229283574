#pragma once

#include <string_view>

namespace kestrow::ConsoleFallback {

// The answer when the application found none within its budget.
inline constexpr std::string_view tooSlow =
    "Moorwick did not answer in time. Write the same again in a moment.";
// The hook helper's own answer when it cannot reach the application or reads no whole reply.
inline constexpr std::string_view unreachable =
    "Moorwick did not answer: it may not be running on the computer. Write again once it is.";
// The hook helper's own answer when it runs in an agent that is not the phone console (the console's
// execution or token is missing from its environment), so it asks nothing of the application.
inline constexpr std::string_view notTheConsole =
    "Moorwick was not asked: this message did not come from the phone console Moorwick started. Send it from "
    "the phone console's session.";
// The hook helper's own answer when the application took the message and closed without a reply:
// it refuses a console it did not start or has not let in yet (or no longer does).
inline constexpr std::string_view refused =
    "Moorwick refused this message: it takes messages only from the console it started. If the console has just "
    "started, write again in a moment; otherwise switch the phone console off and on in Moorwick's settings.";

}  // namespace kestrow::ConsoleFallback
