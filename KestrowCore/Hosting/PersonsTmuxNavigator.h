#pragma once

#include "KestrowCore/Hosting/TmuxNavigator.h"
#include "KestrowCore/Remote/RemoteHostLink.h"

#include <optional>

namespace kestrow {

// The person's own tmux on a connected machine, every command of it run there over the link with
// the person's socket and TMUX_TMPDIR; none where the machine has no usable one.
std::optional<TmuxNavigator> personsTmuxNavigator(const RemoteHostLink& link);

}  // namespace kestrow
