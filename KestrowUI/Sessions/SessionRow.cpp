/*
 * Turns a session and the facts known about it into the finished words, colours and flags that one
 * row shows. `SessionRow::inputs` reads the window's facts into an `Inputs`, to which a caller can
 * add flags, a status or a snippet, and `make` derives the row from that and a given `now`. The
 * helpers at the top choose among the status, the live activity and the plain running flags. No
 * state is kept between calls, so a change shows once a new row is made.
 */
#include "KestrowUI/Sessions/SessionRow.h"

#include "KestrowUI/Sessions/SessionDate.h"
#include "KestrowUI/Sessions/SessionRowFacts.h"

#include <QLocale>
#include <QTimeZone>

namespace kestrow {

namespace {

// A status with nothing pending does not end the search, as the activity's attention can still
// show. The activity counts only while the session is known to be running here.
std::optional<Attention> attentionOf(const SessionRow::Inputs& in) {
    if (in.status && in.status->attention != Attention::nothingPending) return in.status->attention;
    if (in.isRunning && !in.isRunningStateUnknown && in.activity && in.activity->attention != Attention::nothingPending) {
        return in.activity->attention;
    }
    return std::nullopt;
}

// The unknown flag is tested first because `inputs` can set it together with `isRunning`. A
// session that runs nowhere has no state, which `make` draws as a faint circle.
std::optional<ShownState> plainStateOf(const SessionRow::Inputs& in) {
    if (in.isRunningStateUnknown) return ShownState::of(ShownState::Kind::unknown);
    if (!in.isRunning) {
        if (in.isRunningElsewhere) return ShownState::of(ShownState::Kind::runningExternally);
        return std::nullopt;
    }
    return in.activity ? in.activity->state : ShownState::of(ShownState::Kind::running);
}

// Tests the flags in the same order as `plainStateOf`, so the words and the state describe the
// same case. A running session without an activity has no label here; the accessibility label then
// falls back to the state's own.
std::optional<std::string> plainLabelOf(const SessionRow::Inputs& in) {
    if (in.isRunningStateUnknown) {
        return "Whether this session is running is unknown until " + (in.machine ? in.machine->name : "its computer") +
               " answers.";
    }
    if (in.isRunning) return in.activity ? std::optional(in.activity->label()) : std::nullopt;
    if (in.isRunningElsewhere) {
        if (!in.machine) return ShownState::of(ShownState::Kind::runningExternally).label();
        return "Running on " + in.machine->name + " outside Moorwick";
    }
    return std::nullopt;
}

// The separator is added once the result holds text, so empty leading parts vanish but later ones
// leave a gap: "", "a", "", "b" with ", " gives "a, , b".
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string result;
    for (const auto& part : parts) {
        if (!result.empty()) result += separator;
        result += part;
    }
    return result;
}

std::string listJoined(const std::vector<std::string>& names) {
    QStringList list;
    for (const auto& name : names) list << QString::fromStdString(name);
    return QLocale().createSeparatedList(list).toStdString();
}

}  // namespace

// A date ahead of `now` gives a negative difference and so reads "now" too; 59 seconds is still
// "now", 60 is not.
std::string SessionRow::relativeTime(Date date, Date now) {
    if (now - date < std::chrono::seconds(60)) return "now";
    return RelativeTime::ago(date, now);
}

SessionRow::Inputs SessionRow::inputs(const SessionRowFacts& facts, const SessionSummary& session) {
    Inputs in{session};
    const bool hasRunner = facts.hasRunner();
    // Settled first, because the activity and unread facts are asked only for a running session,
    // and running here rules out running elsewhere.
    in.isRunning = hasRunner && facts.isRunning(session);
    if (in.isRunning) {
        in.activity = facts.activity(session);
        in.hasUnreadTurn = facts.hasUnreadTurn(session);
    }
    in.isRunningElsewhere = hasRunner && !in.isRunning && facts.isRunningElsewhere(session);
    in.isRunningStateUnknown = hasRunner && facts.isRunningStateUnknown(session);
    in.machine = facts.machineBadge(session.machine());
    in.help = facts.rowHelp(session);
    in.projectNames = facts.projectNames(session);
    return in;
}

SessionRow SessionRow::make(const Inputs& in, Date now) {
    SessionRow row;
    const auto& session = in.session;
    row.attention = attentionOf(in);
    row.plainState = plainStateOf(in);
    row.plainLabel = plainLabelOf(in);
    // The status's state takes the place of the plain one for the indicator, while
    // `row.plainState` keeps the plain one.
    const std::optional<ShownState> shown = in.status ? std::optional(in.status->state) : row.plainState;

    // A running session that waits, with its last turn read: it gets the ring and the ellipsis
    // symbol. A given status switches this off.
    const bool readWaiting = !in.status && in.isRunning && !in.isRunningStateUnknown && in.activity &&
                             in.activity->isWaitingAndNothingPending() && !in.hasUnreadTurn;
    const bool unknown = !in.status && row.plainState && row.plainState->kind == ShownState::Kind::unknown;
    const bool live = shown && shown->isLive();
    row.indicatorColor = row.attention ? attentionColor(*row.attention)
                                       : (shown ? shown->indicatorColor() : StateColor::secondary);
    row.indicatorSymbol = readWaiting    ? "ellipsis.circle"
                          : row.attention ? attentionSymbol(*row.attention)
                          : shown         ? shown->indicatorSymbol()
                                          : "circle";
    row.isRing = readWaiting || unknown;
    // A session with no status that runs nowhere has no shown state, so it ends up with the
    // secondary colour, "circle" and 0.25.
    row.indicatorOpacity = live || unknown ? 1.0 : 0.25;
    row.titleIsBold = session.isPinned;
    row.badges = SessionWording::badges(session);
    row.machine = in.machine;

    row.projectNamesText = joined(in.projectNames, ", ");
    const std::optional<std::string> projectName =
        in.showsProject && session.project ? std::optional(in.projectName.value_or(session.project->displayName())) : std::nullopt;
    std::vector<std::string> lead;
    if (projectName) lead.push_back(*projectName);
    // One segment is not worth a mention. With project "app", 3 segments and the snippet "fix",
    // the lead is "app  3 segments", the tail "fix" and the detail text "app  3 segments  fix".
    if (session.segmentCount >= 2) lead.push_back(std::to_string(session.segmentCount) + " segments");
    row.detailLead = joined(lead, "  ");
    std::vector<std::string> detail = lead;
    if (in.snippet) {
        row.detailTail = *in.snippet;
        // The ranges count bytes of the snippet, so they are copied with it alone; beside a
        // preview they stay empty.
        row.snippetHighlights = in.snippetHighlights;
        detail.push_back(*in.snippet);
    } else if (auto preview = SessionWording::previewText(session)) {
        row.detailTail = *preview;
        detail.push_back(*preview);
    }
    row.detailText = joined(detail, "  ");
    row.accessibilityValue = in.snippet ? *in.snippet : SessionWording::previewText(session).value_or("");
    row.isListRow = in.isListRow;
    row.isSelected = in.isSelected;
    row.showsStateCaption = in.showsStateCaption;
    // Attention comes before the status's label, and that before the plain one. With none of them
    // the caption stays empty, and the row is one line shorter.
    if (in.showsStateCaption) {
        if (row.attention) {
            row.caption = Caption{attentionText(*row.attention), row.attention};
        } else if (in.status && in.status->qualifiedLabel()) {
            row.caption = Caption{*in.status->qualifiedLabel(), std::nullopt};
        } else if (row.plainLabel) {
            row.caption = Caption{*row.plainLabel, std::nullopt};
        }
    }

    row.timeText = in.showsDate ? SessionDate::string(session.lastActivityAt, now, QTimeZone::systemTimeZone(), QLocale())
                                : relativeTime(session.lastActivityAt, now);
    row.help = in.help.value_or(SessionWording::rowHelp(session));

    std::vector<std::string> parts{session.displayName, SessionWording::agentName(session)};
    if (row.attention) {
        parts.push_back(attentionText(*row.attention));
    } else if (in.status && in.status->qualifiedLabel()) {
        parts.push_back(*in.status->qualifiedLabel());
    } else if (in.isRunning && !in.isRunningStateUnknown && in.activity) {
        auto label = in.activity->label();
        // The spoken label tells unread from read waiting in words, as sighted users see it in the
        // symbol: "Waiting" becomes "Waiting, unread".
        if (in.activity->isWaitingAndNothingPending() && in.hasUnreadTurn) label += ", unread";
        parts.push_back(label);
    } else if (row.plainLabel) {
        parts.push_back(*row.plainLabel);
    } else if (row.plainState && row.plainState->label()) {
        parts.push_back(*row.plainState->label());
    }
    if (projectName) parts.push_back(*projectName);
    if (!in.projectNames.empty()) parts.push_back("in " + listJoined(in.projectNames));
    if (in.machine) parts.push_back("on " + in.machine->name);
    parts.insert(parts.end(), row.badges.begin(), row.badges.end());
    parts.push_back(row.timeText);
    row.accessibilityLabel = joined(parts, ", ");
    return row;
}

}  // namespace kestrow
