#pragma once

#include "KestrowCore/Tmux/HistoryPlace.h"
#include "KestrowCore/Tmux/TmuxServer.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrow {

class TmuxNavigator;

// Scrolling, leaving and clearing the history of a tmux pane, and the colours its program hears,
// for an execution whose scrollback lives in tmux rather than in its view. Each operation runs tmux and blocks its caller while it does.
struct HistoryControl {
    // Positive: toward older output; negative: back toward the live screen. Answers where the
    // pane then stands, none when that is not known.
    std::function<std::optional<HistoryPlace>(int lines)> scroll;
    std::function<void()> leave;
    // Forgets the pane's history (leaving it first when it is shown); false when that failed.
    std::function<bool()> clear;
    // A session of a tmux server of the application's own.
    struct Session {
        TmuxServer server;
        std::string name;
    };
    // The session whose pane's style is what its program hears when it asks for the default
    // foreground and background (TmuxServer::setProgramColours); none where that tmux is not
    // ours or not reachable now. Runs nothing.
    std::function<std::optional<Session>()> colouredSession;
    // Whether the pane's program asked for mouse events; none when tmux cannot tell.
    std::function<std::optional<bool>()> tracksMouse;
    // Pastes the text into the pane through tmux, which brackets it when the pane's program asked
    // for that (leave the history first: copy mode swallows a paste). False when tmux refused or did not answer; none
    // where tmux is not ours to paste through (the person's own).
    std::function<bool(const std::string& text)> paste{};
    // Has tmux draw the pane's screen again in its viewer; none where the viewer is a tmux client
    // on this computer, which a window-size signal makes draw it.
    std::function<bool()> redraw{};

    // For a session of the private tmux server.
    static HistoryControl own(const TmuxServer& server, std::string session);
    // For a pane of the person's own tmux: it scrolls, leaves and clears nothing (the person's
    // copy mode and history are theirs), but answers the mouse question.
    static HistoryControl foreign(const TmuxNavigator& navigator, std::string address);
};

}  // namespace kestrow
