#pragma once

#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowCore/Remote/RemoteHostedSession.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What a connect report says of the application's tmux sessions on a machine.
struct RemoteHostedListing {
    // The listing accounts for every session there.
    bool isComplete = false;
    std::optional<std::string> shortfall{};
    // One per pane of the "ks-" sessions, in the report's order.
    std::vector<RemoteHostedSession> sessions{};
    bool hasNoTmux = false;

    static RemoteHostedListing of(const RemoteConnectReport& report);

    // Whether everything of the application's there is accounted for on a connect that does (or
    // does not) hold sessions in tmux: a machine without tmux holds nothing there; a complete
    // listing on a connect whose tmux failed preparation holds nothing only when no listed
    // session is one of the application's.
    bool listsCompletely(bool holdsInTmux) const;
    // Why not; none exactly when listsCompletely.
    std::optional<std::string> shortfallOver(bool holdsInTmux) const;

    bool operator==(const RemoteHostedListing&) const = default;
};

// The person's own tmux on a machine, for views of its panes: tmux 3.2a or later.
struct RemotePersonsTmux {
    std::string executable{};
    // Without a leading "tmux ".
    std::string version{};
    std::optional<std::string> socket{};
    // TMUX_TMPDIR of the login environment, when set and not empty.
    std::optional<std::string> temporaryDirectory{};

    // None without a tmux path that can stand on a terminal command line, a readable version of
    // at least 3.2a, and a TMUX_TMPDIR that can.
    static std::optional<RemotePersonsTmux> of(const RemoteConnectReport& report);

    bool operator==(const RemotePersonsTmux&) const = default;
};

}  // namespace kestrow
