#pragma once

#include "KestrowModel/TerminalTheme.h"
#include "KestrowModel/UserProject.h"
#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Sessions/LiveDot.h"
#include "KestrowUI/Sessions/SessionListHost.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The one-line row of a session in a user project's block, worked out from the window's facts
// without drawing: the section paints these values and tests read them.
struct CompactSessionRow {
    explicit CompactSessionRow(SessionSummary shown) : session(std::move(shown)) {}

    SessionSummary session;
    // The project whose block shows the row; its menu offers to take the session out of it.
    std::optional<UserProject> project;
    // The folder named after the title; none names none.
    std::optional<std::string> folder;
    LiveDot dot;
    bool isRunning = false;
    // Drawn dimmed: the session's folder is gone.
    bool isFolderMissing = false;
    // What the running agent waits for; none when nothing is pending or it does not run.
    std::optional<Attention> attention;
    std::optional<MachineBadge> machine;
    bool isShownElsewhere = false;
    bool isInFront = false;
    TerminalTheme theme = TerminalTheme::kestrowLight();
    std::string help;
    std::string accessibilityLabel;

    static CompactSessionRow make(const SessionListHost& host, const SessionSummary& session,
                                  std::optional<UserProject> project, std::optional<std::string> folder);

    // The row's context menu: the session's actions, acting on this session alone.
    std::vector<MenuItem> menuItems(SessionListHost& host) const;
};

}  // namespace kestrow
