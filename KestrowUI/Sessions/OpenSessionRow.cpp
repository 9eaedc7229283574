/*
 * Turns the host's facts about one session into the values its row paints. The running state is
 * found first, because the dot, the attention mark, the trailing control and the spoken label are
 * all derived from it. Hovering, selection and drop state then choose what stands at the end of
 * the row, its backdrop and its outline.
 */
#include "KestrowUI/Sessions/OpenSessionRow.h"

#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/SessionTabs.h"

namespace kestrow {

namespace {

constexpr int numberedRows = 9;

std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ", ";
        text += part;
    }
    return text;
}

// The order matters: an unknown state hides what was reported, and stopping hides the activity. A
// session that does not run gives an empty text, which the caller leaves out of the label.
std::string liveStatePart(const OpenSessionRow& row, bool stateUnknown, const std::optional<ActivityReport>& activity,
                          bool unread) {
    if (stateUnknown) {
        return "Whether this session is running is unknown until " +
               (row.machine ? row.machine->name : std::string("its computer")) + " answers.";
    }
    if (!row.isRunning) return {};
    if (row.isStopping) return stoppingCaption;
    if (!activity) return "Running";
    if (activity->isWaitingAndNothingPending() && unread) return activity->label() + ", unread";
    return activity->label();
}

}  // namespace

double OpenSessionRow::textOpacityFor(int fade, bool increasedContrast) {
    static constexpr double levels[] = {1.0, 0.65, 0.52, 0.4};
    const double opacity = levels[std::clamp(fade, 0, 3)];
    return increasedContrast ? 1 - (1 - opacity) * 0.5 : opacity;
}

OpenSessionRow OpenSessionRow::make(const SessionListHost& host, const SessionSummary& session, int index, Date now,
                                    bool isHovering, bool isDropTarget, bool increasedContrast) {
    OpenSessionRow row(session);
    row.index = index;
    const bool hasRunner = host.hasRunner();
    // Stopping, activity and unread are asked only for a running session, so one that has ended
    // shows none of them.
    row.isRunning = hasRunner && host.isRunning(session);
    row.isStopping = row.isRunning && host.isStopping(session);
    const auto activity = row.isRunning ? host.activity(session) : std::nullopt;
    const bool unread = row.isRunning && host.hasUnreadTurn(session);
    // The session's own unknown state counts even while it is held to be running; the other test
    // is made only when it is not.
    const bool stateUnknown =
        hasRunner && ((!row.isRunning && host.isRunningStateUnknown(session)) || host.isOwnStateUnknown(session));
    row.dot = LiveDot::of(row.isRunning, activity, unread, stateUnknown);
    row.folderLine = session.project ? host.folderName(*session.project) : "No folder";
    row.title = session.displayName;
    if (row.isRunning && activity && activity->attention != Attention::nothingPending) row.attention = activity->attention;
    row.machine = host.machineBadge(session.machine());
    const auto* tabs = host.sessionTabs();
    row.isShownElsewhere = tabs && tabs->isHeldElsewhere(session.key);
    row.isPinnedHere = OpenSessions::isPinnedInList(session);

    // The button wins over the stopping caption while hovering. A pinned row that does not run
    // gets no button and keeps its shortcut under the pointer.
    if (isHovering && (row.isRunning || !row.isPinnedHere)) {
        row.trailing = Trailing::closeButton;
        row.closeFace = CloseOrStopButton::face(session, row.isRunning, host.closeRefusal(session), row.isRunning,
                                                row.machine ? std::optional(row.machine->name) : std::nullopt,
                                                host.stopHelp(session));
    } else if (row.isStopping) {
        row.trailing = Trailing::stopping;
    } else if (index < numberedRows) {
        row.trailing = Trailing::shortcut;
    }
    // Set even while the button or the stopping caption takes its place; trailing decides what is
    // drawn. Index 8 gives "Alt+9", and rows from index 9 on have no shortcut.
    if (index < numberedRows) row.shortcutText = "Alt+" + std::to_string(index + 1);

    const int fade = isHovering ? 0 : host.idleFade(session, now);
    row.textOpacity = textOpacityFor(fade, increasedContrast);
    const bool selected = host.tabSelection().contains(session.key);
    // Being in front wins over being selected for the backdrop, yet a selected row in front still
    // gets the 1.5 outline below.
    if (tabs && tabs->holds(session.key)) {
        row.backdrop = Backdrop::inFront;
        row.theme = host.theme(session);
    } else if (selected) {
        row.backdrop = Backdrop::selected;
    }
    row.outlineWidth = isDropTarget ? 2 : selected ? 1.5 : 0;
    row.help = host.openRowHelp(session, now);

    std::vector<std::string> parts{row.folderLine, session.displayName, SessionWording::agentName(session)};
    if (row.machine) parts.push_back("on " + row.machine->name);
    if (row.isPinnedHere) parts.push_back("Pinned");
    if (hasRunner) {
        if (auto live = liveStatePart(row, stateUnknown, activity, unread); !live.empty()) parts.push_back(live);
    }
    if (row.isShownElsewhere) parts.push_back("In another window");
    if (index < numberedRows) parts.push_back("Alt " + std::to_string(index + 1));
    row.accessibilityLabel = joined(parts);
    return row;
}

}  // namespace kestrow
