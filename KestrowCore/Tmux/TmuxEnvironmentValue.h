#pragma once

#include <string>
#include <string_view>

// The form of a value the application keeps in a tmux session's environment. tmux prints a
// session's variables raw, "NAME=value" a line, and every reader (show-environment's here, grep
// and awk in a machine's scripts) cuts that answer at line feeds: a folder named with a line
// feed and "KESTROW_SESSION_KEY=…" after it read as a second variable. So a value that is not
// plain text is written as "b64:" and its base64, which no reader can cut; plain text (valid
// UTF-8 without control characters, not beginning "b64:") is written as it is, which is how
// every value was written before, so the values of sessions started then still read as they did.
namespace kestrow::TmuxEnvironmentValue {

inline constexpr std::string_view encodedPrefix = "b64:";

// Whether the value is written as it is.
bool isPlain(std::string_view value);
// The text to hand tmux for the value.
std::string written(std::string_view value);
// The value a text read from tmux stands for: "b64:" and strict base64 decoded, any other text
// ("b64:" alone and base64 that does not decode included) as it is.
std::string read(std::string_view text);

}  // namespace kestrow::TmuxEnvironmentValue
