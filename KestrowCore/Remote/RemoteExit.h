#pragma once

#include "KestrowCore/Remote/RemoteHeldTmux.h"
#include "KestrowModel/ExitStatus.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrow::RemoteExit {

// A Darwin signal number in this computer's (Linux) numbering; none for a number Darwin does not
// share with it.
std::optional<std::int32_t> linuxSignalFromDarwin(std::int32_t signal);

// The exit of a dead pane on a machine from tmux's "#{pane_dead_status}" and
// "#{pane_dead_signal}": a signal number read in the machine's numbering and given in this
// computer's (0 for one it has no number for), a signal name looked up, else the exit code,
// else the codeless ending.
ExitStatus status(std::optional<std::int32_t> deadStatus, const std::optional<std::string>& deadSignal,
                  RemoteSystem system);

}  // namespace kestrow::RemoteExit
