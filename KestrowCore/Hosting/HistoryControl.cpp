/*
 * Builds the tables of tmux operations through which callers reach a pane without knowing whose
 * server holds it. Each lambda captures its own copy of the server or navigator and of the name,
 * so the result may outlive the arguments.
 */
#include "KestrowCore/Hosting/HistoryControl.h"

#include "KestrowCore/Hosting/TmuxNavigator.h"

namespace kestrow {

HistoryControl HistoryControl::own(const TmuxServer& server, std::string session) {
    return {
        .scroll = [server, session](int lines) { return server.scrollHistory(session, lines); },
        .leave = [server, session] { server.leaveHistory(session); },
        .clear = [server, session] { return server.clearHistory(session); },
        .colouredSession = [server, session]() -> std::optional<Session> { return Session{server, session}; },
        .tracksMouse = [server, session] { return server.programTracksMouse(session); },
        .paste = [server, session](const std::string& text) { return server.pasteIntoSession(text, session); },
    };
}

// `paste` and `redraw` stay empty functions here (`own` leaves only `redraw` empty): test them
// before calling, since an empty std::function throws.
HistoryControl HistoryControl::foreign(const TmuxNavigator& navigator, std::string address) {
    return {
        .scroll = [](int) { return std::optional<HistoryPlace>(); },
        .leave = [] {},
        .clear = [] { return false; },
        .colouredSession = [] { return std::optional<Session>(); },
        .tracksMouse = [navigator, address] { return navigator.programTracksMouse(address); },
    };
}

}  // namespace kestrow
