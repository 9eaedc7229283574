#pragma once

#include <string_view>

namespace kestrow {

// Which prompt texts every prompt reader leaves out of the index.
namespace PromptRules {

// True for a text that is not a prompt the person wrote: empty or white space only, or a note
// that the agent itself wrote into the person's turn (command output, caveats, reminders,
// task notifications, interruption marks).
bool isExcluded(std::string_view text);
// True for the agent's mark that the person interrupted its turn ("[Request interrupted by
// user]", "[Request interrupted by user for tool use]"), which it writes as the person's turn.
bool isInterruptionMark(std::string_view text);

}  // namespace PromptRules

}  // namespace kestrow
