#pragma once

#include "KestrowModel/RemoteRunning.h"

#include <memory>
#include <optional>
#include <string>

namespace kestrow {

// How a machine's removal reaches it when it may not be connected.
struct RemoteRemovalReach {
    std::shared_ptr<RemoteRunning> runner;
    // The identity recorded when it was added: a destination that now reaches another computer
    // gets nothing stopped.
    std::string identity;
    std::string installID;
    std::optional<std::string> tmux;
};

}  // namespace kestrow
