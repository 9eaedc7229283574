#pragma once

#include <chrono>
#include <string_view>

namespace kestrow::ConsoleEnvelope {

// The variable that carries the console token into the console agent's environment; the hook
// helper reads it from there and sends it with every request.
inline constexpr std::string_view tokenVariable = "KESTROW_CONSOLE_TOKEN";

// How long the application waits for its own answer to one message: above the 17 s a follow of a
// launch may take from the message's start, below the connection's deadline, so that the
// fallback still reaches the hook helper.
inline constexpr std::chrono::seconds appBudget{20};
// How long one connection may take, read and reply together, from the moment its serving begins.
inline constexpr std::chrono::seconds helperWait{24};
// How long the hook helper waits for the whole reply before it answers with its own fallback:
// above `helperWait` and under the 30 s Claude Code gives the hook.
inline constexpr std::chrono::seconds hookWait{27};

}  // namespace kestrow::ConsoleEnvelope
