#pragma once

#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Common/SessionStatusWording.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// Everything one session row shows, worked out from its inputs without drawing: the delegate
// only paints these values, and tests read them.
struct SessionRow {
    struct Inputs {
        SessionSummary session;
        std::optional<SessionStatus> status{};
        bool isRunning = false;
        std::optional<ActivityReport> activity{};
        bool hasUnreadTurn = false;
        bool isRunningElsewhere = false;
        bool isRunningStateUnknown = false;
        bool showsProject = false;
        bool showsDate = false;
        std::optional<std::string> snippet{};
        std::optional<MachineBadge> machine{};
        std::optional<std::string> help{};
        std::vector<std::string> projectNames{};
    };

    // The one attention shown: the status's, else a live activity's.
    std::optional<Attention> attention;
    // The state shown when nothing better is known.
    std::optional<ShownState> plainState;
    std::optional<std::string> plainLabel;
    StateColor indicatorColor = StateColor::secondary;
    std::string indicatorSymbol;
    bool isRing = false;
    double indicatorOpacity = 0.25;
    bool titleIsBold = false;
    std::vector<std::string> badges;
    // The computer the session is on; none on this computer.
    std::optional<MachineBadge> machine;
    std::string detailText;
    std::string timeText;
    std::string help;
    std::string accessibilityLabel;

    static SessionRow make(const Inputs& inputs, Date now);
    // "now" under a minute (or ahead), else the relative time.
    static std::string relativeTime(Date date, Date now);
};

}  // namespace kestrow
