#pragma once

#include "KestrowCore/Hosting/HistoryPlace.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrow {

class TmuxServer;
class TmuxNavigator;

// Scrolling and leaving the history of a tmux pane, for an execution whose scrollback lives in
// tmux rather than in its view. Each operation runs tmux and blocks its caller while it does.
struct HistoryControl {
    // Positive: toward older output; negative: back toward the live screen. Answers where the
    // pane then stands, none when that is not known.
    std::function<std::optional<HistoryPlace>(int lines)> scroll;
    std::function<void()> leave;
    // Whether the pane's program asked for mouse events; none when tmux cannot tell.
    std::function<std::optional<bool>()> tracksMouse;

    // For a session of the private tmux server.
    static HistoryControl own(const TmuxServer& server, std::string session);
    // For a pane of the person's own tmux: it scrolls nothing and leaves nothing (the person's
    // copy mode is theirs), but answers the mouse question.
    static HistoryControl foreign(const TmuxNavigator& navigator, std::string address);
};

}  // namespace kestrow
