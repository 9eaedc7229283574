#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// What Claude Code writes into a transcript for a prompt that was a command rather than words: a
// slash command as markup ("<command-name>/rename</command-name>" followed by its message and
// "<command-args>Login fix</command-args>") and shell input as "<bash-input>ls</bash-input>".
// The person typed "/rename Login fix" and "!ls", and that is what lists and searches show.
namespace ClaudeCommandPrompt {

// Whether a prompt text is such markup, well formed or not (after leading white space).
bool isMarkup(std::string_view text);

// The command as the person typed it; none when the text is no command markup, or markup
// that names no command.
std::optional<std::string> typed(std::string_view text);

}  // namespace ClaudeCommandPrompt

}  // namespace kestrow
