#pragma once

#include "KestrowModel/ConsoleLaunchOptions.h"
#include "KestrowModel/ExecutionID.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrow {

// The console agent's process as the phone console drives it. The calls block (they look at the
// agent and talk to tmux), so the phone console makes them off the main thread.
class PhoneConsoleProcess {
public:
    struct Started {
        ExecutionID execution;
        std::string token;
        // The process the console's pane runs: only requests from it or its descendants count.
        std::optional<std::int32_t> paneProcess;
    };

    virtual ~PhoneConsoleProcess() = default;
    // Throws KestrowError, whose message says why the console cannot run.
    virtual Started launch(const ConsoleLaunchOptions& options) = 0;
    virtual void stop(const ExecutionID& execution) = 0;
};

}  // namespace kestrow
