#pragma once

#include "KestrowModel/Execution.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/SessionKey.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What an adoption pass found in a tmux server: what came back, what had ended while the
// application was away, what could not be read, and whether the reading was complete. Every list
// is in the order of the server's listing.
struct HostedSurvey {
    struct Adoption {
        // The rebuilt execution, now held by the process manager.
        Execution execution;
        // From the session's metadata; none when it has none or it is not a key.
        std::optional<SessionKey> session;
        // It was being stopped when the application went, and its stop goes on.
        bool stopUnderWay = false;

        bool operator==(const Adoption&) const = default;
    };

    // Agents still running, held again.
    std::vector<Adoption> adopted;
    std::vector<Adoption> shells;
    // Only when the pass took consoles.
    std::vector<Adoption> consoles;
    // Agents whose pane had ended, each marked ended with the pane's exit.
    std::vector<Execution> endedWhileAway;
    // Live panes named like the application's sessions whose metadata could not be read or named
    // no known agent.
    std::vector<ExecutionID> unread;
    // None when the listing was complete; otherwise why the server could not be read, and the
    // caller must ask again later.
    std::optional<std::string> shortfall;

    // The answer when the application does not hold sessions in tmux.
    static HostedSurvey notHosting() { return {}; }

    bool operator==(const HostedSurvey&) const = default;
};

}  // namespace kestrow
