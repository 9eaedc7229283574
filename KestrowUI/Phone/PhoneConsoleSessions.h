#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowUI/Phone/ConsoleLiveState.h"

#include <optional>
#include <string>

namespace kestrow {

// What the phone console asks of the application's sessions. Main thread only; nothing here
// waits.
class PhoneConsoleSessions {
public:
    using LiveState = ConsoleLiveState;

    virtual ~PhoneConsoleSessions() = default;
    // What the last survey found of the console; none before it has seen it.
    virtual std::optional<LiveState> consoleState(const ExecutionID& execution) const = 0;
    // Why sessions cannot be held in tmux now; none while they can.
    virtual std::optional<std::string> hostingNotice() const = 0;
};

}  // namespace kestrow
