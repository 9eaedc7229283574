#include "KestrowCore/Hosting/ProcessManager.h"

// The history of a pane held in the application's tmux on a machine lives in that tmux: each
// request finds the machine's server anew, so a control made once follows reconnects, and runs
// its tmux command outside the manager, so a slow machine holds up the scrolling tab alone.

namespace kestrow {

HistoryControl ProcessManager::remoteHistory(const MachineID& machine, const std::string& session) {
    const std::weak_ptr<ProcessManager> weak = weak_from_this();
    const auto server = [weak, machine]() -> std::optional<TmuxServer> {
        const auto manager = weak.lock();
        return manager ? manager->remoteServer(machine) : std::nullopt;
    };
    return {
        .scroll = [server, session](int lines) -> std::optional<HistoryPlace> {
            const auto tmux = server();
            return tmux ? tmux->scrollHistory(session, lines) : std::nullopt;
        },
        .leave =
            [server, session] {
                if (const auto tmux = server()) tmux->leaveHistory(session);
            },
        .clear =
            [server, session] {
                const auto tmux = server();
                return tmux && tmux->clearHistory(session);
            },
        .colouredSession = [server, session]() -> std::optional<HistoryControl::Session> {
            auto tmux = server();
            if (!tmux) return std::nullopt;
            return HistoryControl::Session{std::move(*tmux), session};
        },
        .tracksMouse = [server, session]() -> std::optional<bool> {
            const auto tmux = server();
            return tmux ? tmux->programTracksMouse(session) : std::nullopt;
        },
        .paste =
            [server, session](const std::string& text) {
                const auto tmux = server();
                return tmux && tmux->pasteIntoSession(text, session);
            },
        // The viewer's window-size signal reaches ssh here, which passes the unchanged size on;
        // the machine's terminal keeps it without a signal, so its tmux client never hears it.
        .redraw =
            [server, session] {
                const auto tmux = server();
                return tmux && tmux->redrawClients(session);
            },
    };
}

}  // namespace kestrow
