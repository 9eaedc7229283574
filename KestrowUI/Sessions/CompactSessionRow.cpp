/*
 * Builds a snapshot of one session row by asking the host for its running state, activity, tabs
 * and machine, then words the same facts as a spoken label. The running state is settled first,
 * because activity, unread and the dot depend on it. The row is not updated afterwards, so a
 * changed session needs a new one.
 */
#include "KestrowUI/Sessions/CompactSessionRow.h"

#include "KestrowUI/Sessions/SessionActions.h"
#include "KestrowUI/Sessions/SessionTabs.h"

namespace kestrow {

namespace {

// Puts a comma only between parts: "Build", "Pinned" and "Running" become "Build, Pinned,
// Running", and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty()) text += ", ";
        text += part;
    }
    return text;
}

}  // namespace

CompactSessionRow CompactSessionRow::make(const SessionListHost& host, const SessionSummary& session,
                                          std::optional<UserProject> project, std::optional<std::string> folder) {
    CompactSessionRow row(session);
    row.project = std::move(project);
    row.folder = std::move(folder);
    row.isRunning = host.hasRunner() && host.isRunning(session);
    // Activity and unread are asked for only while the session runs, so a stopped one shows
    // neither, whatever the host would still report.
    const auto activity = row.isRunning ? host.activity(session) : std::nullopt;
    const bool unread = row.isRunning && host.hasUnreadTurn(session);
    // As the open row: a live agent on a computer out of reach may or may not still run there.
    const bool stateUnknown = host.hasRunner() && ((!row.isRunning && host.isRunningStateUnknown(session)) ||
                                                   host.isOwnStateUnknown(session));
    row.dot = LiveDot::of(row.isRunning, activity, unread, stateUnknown);
    row.isFolderMissing = (session.project && session.project->isMissing) ||
                          session.availability == SessionAvailability::folderMissing;
    if (activity && activity->attention != Attention::nothingPending) row.attention = activity->attention;
    row.machine = host.machineBadge(session.machine());
    // The tabs may be null, in which case the row counts as neither in front nor shown elsewhere.
    const auto* tabs = host.sessionTabs();
    row.isShownElsewhere = tabs && tabs->isHeldElsewhere(session.key);
    row.isInFront = tabs && tabs->holds(session.key);
    if (row.isInFront) row.theme = host.theme(session);
    row.help = host.rowHelp(session);

    std::vector<std::string> parts{session.displayName, SessionWording::agentName(session)};
    // Reads the row's copy because the parameter has been moved from above.
    if (row.folder) parts.push_back("in " + *row.folder);
    if (row.isFolderMissing) parts.push_back("Folder missing");
    if (row.machine) parts.push_back("on " + row.machine->name);
    if (session.isPinned) parts.push_back("Pinned");
    // Unknown wins over running, so a session that counts as running but whose own state is
    // unknown is not announced by its activity. One known to be stopped gets no state word at all.
    if (stateUnknown) {
        parts.push_back("Unknown");
    } else if (row.isRunning) {
        if (!activity) {
            parts.push_back("Running");
        } else if (activity->isWaitingAndNothingPending() && unread) {
            parts.push_back(activity->label() + ", unread");
        } else {
            parts.push_back(activity->label());
        }
    }
    if (row.isShownElsewhere) parts.push_back("In another window");
    row.accessibilityLabel = joined(parts);
    return row;
}

std::vector<MenuItem> CompactSessionRow::menuItems(SessionListHost& host) const {
    // The menu is built from the session and project stored in the row, but against the live host
    // passed in now.
    return SessionActions::menu(host, session, false, false, project);
}

}  // namespace kestrow
