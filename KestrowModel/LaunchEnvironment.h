#pragma once

#include "KestrowModel/Command.h"
#include "KestrowModel/SupportFile.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The one rule by which every program the application launches gets its environment, and the
// replacement of support-file placeholders in a launch's arguments. The process manager offers
// both as its own static operations; the session launcher, the console launcher, the plan-usage
// check and the shell launch build their environments through `environment` too.
namespace kestrow::LaunchEnvironment {

using Environment = Command::Environment;

// Variables an agent sets for the programs it starts. A program the application launches from
// inside an agent's session (the application itself run from one, say) must not believe it is
// that agent's child, so none of them survives the rule.
const std::set<std::string>& inheritedAgentMarkers();

// The captured login-shell environment with the overrides laid over it; then the terminal
// variables are forced ("TERM" xterm-256color, "COLORTERM" truecolor, "TERM_PROGRAM" Moorwick,
// "MOORWICK" 1) and the application's own and the terminal's session variables removed
// ("KESTROW_EXECUTION_ID", "TERM_PROGRAM_VERSION", "TERM_SESSION_ID", "TMUX", "TMUX_PANE" and
// the agent markers). Overrides cannot change what is forced or removed; the caller adds the
// execution's own variables after this.
Environment environment(const Environment& captured, const Environment& overrides);

// Every occurrence of each support file's placeholder in each argument replaced by the path of
// that file in `folder`. Without a folder or without support files the arguments come back as
// they are.
std::vector<std::string> substitutePlaceholders(const std::vector<std::string>& arguments,
                                                const std::vector<SupportFile>& supportFiles,
                                                const std::optional<std::filesystem::path>& folder);

}  // namespace kestrow::LaunchEnvironment
