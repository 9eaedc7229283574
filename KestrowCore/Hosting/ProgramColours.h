#pragma once

#include "KestrowModel/TerminalTheme.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace kestrow {

class ExecutionIO;

// The colours of views told to the programs that tmux hosts for them: every request of one tmux
// server goes in one chained run (or as few as a client's command holds), however many sessions
// it has, instead of a client (on a machine, a channel) for each. Runs tmux and blocks; stops
// between servers and while a machine's channel is awaited when the calling task is cancelled.
struct ProgramColours {
    struct Request {
        std::shared_ptr<ExecutionIO> io;
        ThemeColor foreground;
        ThemeColor background;
    };

    // How many were not taken: tmux refused or did not answer, or does not host the program here.
    static std::size_t tell(const std::vector<Request>& requests);
};

}  // namespace kestrow
