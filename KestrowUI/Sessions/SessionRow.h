#pragma once

#include "KestrowModel/SearchHit.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Common/SessionStatusWording.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class SessionRowFacts;

// Everything one session row shows, worked out from its inputs without drawing: the list's
// delegate and the switcher's rows only paint these values (`SessionRowView::paint`), and tests
// read them.
struct SessionRow {
    struct Inputs {
        SessionSummary session;
        std::optional<SessionStatus> status{};
        bool isRunning = false;
        std::optional<ActivityReport> activity{};
        bool hasUnreadTurn = false;
        bool isRunningElsewhere = false;
        bool isRunningStateUnknown = false;
        // In the sidebar's list, which draws the selection itself; else a row standing alone,
        // drawn selected while `isSelected`.
        bool isListRow = false;
        bool isSelected = false;
        bool showsProject = false;
        bool showsDate = false;
        // The state as a caption line under the detail line, rather than a mark in the title line.
        bool showsStateCaption = false;
        // The project's name where the rows tell same-named folders apart; else its folder's name.
        std::optional<std::string> projectName{};
        std::optional<std::string> snippet{};
        // The snippet's matches (bytes of `snippet`): a cut snippet keeps the first in sight.
        std::vector<SearchHit::TextRange> snippetHighlights{};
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
    // The user projects the session is in, joined with ", ", at the title line's end.
    std::string projectNamesText;
    // The detail line: the project's name and the segment count, then the snippet or preview.
    std::string detailLead;
    std::string detailTail;
    std::string detailText;
    std::vector<SearchHit::TextRange> snippetHighlights;
    std::string timeText;
    // The state caption: its words, coloured and marked by the attention when there is one.
    struct Caption {
        std::string text;
        std::optional<Attention> attention;
        bool operator==(const Caption&) const = default;
    };
    std::optional<Caption> caption;
    bool isListRow = false;
    bool isSelected = false;
    bool showsStateCaption = false;
    std::string help;
    std::string accessibilityLabel;
    std::string accessibilityValue;

    static SessionRow make(const Inputs& inputs, Date now);
    // The inputs the window's facts give for the session: its live state, computer, help and
    // user projects. The builder adds how the row stands (list or alone, selected, captions).
    static Inputs inputs(const SessionRowFacts& facts, const SessionSummary& session);
    // "now" under a minute (or ahead), else the relative time.
    static std::string relativeTime(Date date, Date now);
};

}  // namespace kestrow
