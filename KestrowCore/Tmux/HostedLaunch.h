#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/Command.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// A program held in a tmux server is started by the server, not by the application, so it gets
// its environment through a one-launch file: the launch writes the environment into the launch
// folder, and the server runs a /bin/sh wrapper that empties its own environment down to what
// tmux owns, sources the file, deletes it, enters the working folder and becomes the program.
//
// The wrapper runs as: /bin/sh -c <wrapper> moorwick-env <environment file> <working folder>
// <program> <arguments...>. It exits with 125, without starting the program, when the working
// folder cannot be entered.
namespace kestrow::HostedLaunch {

using Environment = Command::Environment;

// Names the tmux server sets for its panes; the wrapper keeps them and the file leaves them out.
const std::set<std::string>& tmuxOwned();
// Names every shell sets for itself; the file never exports them.
const std::set<std::string>& shellOwned();
// The names by which a pane finds its tmux server; a shell loses them, so that a tmux the person
// starts inside it is a server of their own and not a client of the application's.
const std::vector<std::string>& serverAddress();

inline constexpr std::string_view environmentFileName = "environment";
inline constexpr std::string_view shellName = "moorwick-env";
inline constexpr std::string_view fileHeader = "# Written by Moorwick for one launch; read once and deleted.";

// The wrapper with this computer's tools: /usr/bin/env, /usr/bin/sed and /bin/rm.
const std::string& wrapper();

// The wrapper text, one line, with the three program paths quoted for the shell. Machines pass
// their own tool paths.
std::string wrapperScript(std::string_view env, std::string_view sed, std::string_view rm);

// The text of the one-launch file: the header line; "export NAME='value'" for each portable name
// of `environment` that is neither in `leaving` nor shell-owned, in name order; "unset NAME" for
// each portable name of `unsetting`, in its order. Every line ends with a line feed. Names that
// are not portable are left out; values are quoted, never checked.
Bytes environmentFile(const Environment& environment, const std::vector<std::string>& unsetting,
                      const std::set<std::string>& leaving);

// Not empty, "_" or an ASCII letter first, then only ASCII letters, digits and "_".
bool isPortableName(std::string_view name);

// The rejoined Remote Control entry a launch recorded in its session metadata, and whether it is
// known at all: only a session with a Remote Control name and no record of an entry (written by an
// older launch) leaves it unknown.
struct RejoinedEntry {
    std::optional<std::string> entry;
    bool isKnown = true;

    bool operator==(const RejoinedEntry&) const = default;
};
RejoinedEntry rejoinedEntry(const std::map<std::string, std::string>& metadata);

}  // namespace kestrow::HostedLaunch
