#pragma once

#include "KestrowBase/Stream.h"
#include "KestrowCore/Hosting/HostedSurvey.h"
#include "KestrowCore/Hosting/ProcessEvent.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowModel/ConsoleLaunchOptions.h"
#include "KestrowModel/ExecutionID.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The console agent's process as the phone console drives it. The calls block (they look at the
// agent and talk to tmux), so the phone console makes them off the main thread; they may run
// from any thread.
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
    // A hang-up.
    virtual void stop(const ExecutionID& execution) = 0;
    virtual void kill(const ExecutionID& execution) = 0;
    // Forgets an ended console.
    virtual void discard(const ExecutionID& execution) = 0;
    // The token the console was launched with, as kept for it; none when unknown.
    virtual std::optional<std::string> token(const ExecutionID& execution) = 0;
    virtual std::optional<std::string> screen(const ExecutionID& execution) = 0;
    virtual bool press(const std::vector<TerminalKey>& keys, const ExecutionID& execution) = 0;
    virtual bool typeLiterally(const std::string& text, const ExecutionID& execution) = 0;
    virtual bool isLive(const ExecutionID& execution) = 0;
    // Consoles the private tmux server holds that were not known yet, now taken in; none when the
    // server could not be read.
    virtual std::optional<std::vector<HostedSurvey::Adoption>> adoptConsoles() = 0;
    // A new subscription to the process events each call.
    virtual Stream<ProcessEvent> events() = 0;
};

}  // namespace kestrow
