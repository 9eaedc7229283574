#pragma once

#include "KestrowCore/Tmux/TmuxServer.h"

#include <optional>
#include <utility>

namespace kestrow {

// Which tmux holds this computer's sessions, as the process manager is made with it: a server,
// none (the sessions run on the application's own pseudo-terminals), or not known yet, when
// start-up's probe of the private server answers after the manager is made
// (`ProcessManager::hostIn`): a server busy letting go of the last run's viewers answers late,
// and the windows need not wait for it.
class TmuxChoice {
public:
    // None: sessions run in process.
    TmuxChoice() = default;
    TmuxChoice(std::nullopt_t) {}
    TmuxChoice(std::optional<TmuxServer> server) : server_(std::move(server)) {}
    TmuxChoice(TmuxServer server) : server_(std::move(server)) {}
    static TmuxChoice pending() {
        TmuxChoice choice;
        choice.known_ = false;
        return choice;
    }

    bool isKnown() const { return known_; }
    // The server; none while not known.
    const std::optional<TmuxServer>& server() const { return server_; }
    std::optional<TmuxServer> takeServer() && { return std::move(server_); }

private:
    std::optional<TmuxServer> server_;
    bool known_ = true;
};

}  // namespace kestrow
