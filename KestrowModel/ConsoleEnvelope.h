#pragma once

#include <string_view>

namespace kestrow::ConsoleEnvelope {

// The variable that carries the console token into the console agent's environment; the hook
// helper reads it from there and sends it with every request.
inline constexpr std::string_view tokenVariable = "KESTROW_CONSOLE_TOKEN";

}  // namespace kestrow::ConsoleEnvelope
