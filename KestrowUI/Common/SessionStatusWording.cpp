/*
 * Turns a session's state, an agent's report and a process's end into the words, symbol names and
 * colours that show them. A report first becomes a ShownState, with any request kept beside it as
 * an Attention; label, symbol and colour are then asked for separately, and a pending attention
 * takes precedence over the state. Whether an end was bad is judged in endedBadly, which the
 * state's label, symbol and colour all consult so that they agree. Colours stay abstract until
 * resolvedColor is given a palette. No call changes anything a later one reads, so they may come
 * in any order.
 */
#include "KestrowUI/Common/SessionStatusWording.h"

#include "KestrowBase/Text.h"
#include "KestrowBase/Utf8Prefix.h"
#include "KestrowModel/AgentCommand.h"

#include <QPalette>

#include <cstring>
#include <string.h>

namespace kestrow {

// The tints are fixed values, the same under a light and a dark palette; only secondary follows
// the palette, through its placeholder text colour. A QColor obtained for secondary therefore goes
// stale when the palette changes and has to be resolved again.
QColor resolvedColor(StateColor color, const QPalette& palette) {
    switch (color) {
    case StateColor::green: return QColor(0x34, 0xC7, 0x59);
    case StateColor::greenHalf: {
        QColor half(0x34, 0xC7, 0x59);
        half.setAlphaF(0.5f);
        return half;
    }
    case StateColor::orange: return QColor(0xFF, 0x95, 0x00);
    case StateColor::teal: return QColor(0x30, 0xB0, 0xC7);
    case StateColor::red: return QColor(0xFF, 0x3B, 0x30);
    case StateColor::secondary: return palette.color(QPalette::PlaceholderText);
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that warns about unhandled enumerators can point here when StateColor gains one; the same
    // holds for the other switches in this code.
    return palette.color(QPalette::PlaceholderText);
}

// A report can yield only running, waitingForInput or unknown. The remaining kinds, such as idle
// or exited, have to be set by other means.
ShownState ShownState::from(SessionState reported) {
    switch (reported) {
    case SessionState::working: return of(Kind::running);
    case SessionState::waitingForInput: return of(Kind::waitingForInput);
    }
    return of(Kind::unknown);
}

// False for any kind but exited, and for an exit whose status is not known: a bad end is claimed
// only on evidence. An exited form without a code counts as code 0, so it is not bad either. A
// lost connection is not bad because the agent may still be running. The forms that give true are
// those endedSentence words as "unexpectedly", so change the two together.
bool ShownState::endedBadly() const {
    if (kind != Kind::exited || !exit) {
        return false;
    }
    switch (exit->form()) {
    case ExitStatus::Form::exited: return exit->code().value_or(0) != 0;
    case ExitStatus::Form::signalled:
    case ExitStatus::Form::serverEnded: return true;
    case ExitStatus::Form::unknown:
    case ExitStatus::Form::connectionLost: return false;
    }
    return false;
}

// Unlabeled and unknown count as not live: a session is drawn at full strength only when its kind
// says that an agent is there.
bool ShownState::isLive() const {
    switch (kind) {
    case Kind::running:
    case Kind::waitingForInput:
    case Kind::needsPermission:
    case Kind::idle:
    case Kind::runningExternally: return true;
    case Kind::unlabeled:
    case Kind::unknown:
    case Kind::exited: return false;
    }
    return false;
}

// The empty result for unlabeled differs from the text "Unknown": callers must handle it, as
// qualifiedLabel does by passing it on and ActivityReport::label by putting "Running" in its
// place.
std::optional<std::string> ShownState::label() const {
    switch (kind) {
    case Kind::running: return "Running";
    case Kind::waitingForInput: return "Waiting for input";
    case Kind::needsPermission: return "Needs permission";
    case Kind::idle: return "Idle";
    case Kind::runningExternally: return "Running externally";
    case Kind::unlabeled: return std::nullopt;
    case Kind::unknown: return "Unknown";
    case Kind::exited: return endedBadly() ? "Exited unexpectedly" : "Exited";
    }
    return std::nullopt;
}

std::string ShownState::indicatorSymbol() const {
    switch (kind) {
    case Kind::running: return "play.circle.fill";
    case Kind::waitingForInput: return "ellipsis.circle.fill";
    case Kind::needsPermission: return "exclamationmark.circle.fill";
    case Kind::idle: return "pause.circle.fill";
    case Kind::runningExternally: return "arrow.up.forward.circle.fill";
    case Kind::unlabeled:
    case Kind::unknown: return "circle";
    case Kind::exited: return endedBadly() ? "xmark.circle.fill" : "circle";
    }
    return "circle";
}

// Colour alone does not tell all kinds apart: both waiting kinds are orange, and a normal exit
// shares secondary with unknown. The symbol or the label carries the rest.
StateColor ShownState::indicatorColor() const {
    switch (kind) {
    case Kind::running: return StateColor::green;
    case Kind::waitingForInput:
    case Kind::needsPermission: return StateColor::orange;
    case Kind::idle: return StateColor::greenHalf;
    case Kind::runningExternally: return StateColor::teal;
    case Kind::unlabeled:
    case Kind::unknown: return StateColor::secondary;
    case Kind::exited: return endedBadly() ? StateColor::red : StateColor::secondary;
    }
    return StateColor::secondary;
}

std::string attentionText(Attention attention) {
    switch (attention) {
    case Attention::nothingPending: return "";
    case Attention::permissionRequest: return "Needs permission";
    case Attention::question: return "Needs an answer";
    case Attention::unexpectedEnd: return "Exited unexpectedly";
    }
    return "";
}

std::string attentionSymbol(Attention attention) {
    switch (attention) {
    case Attention::nothingPending: return "circle";
    case Attention::permissionRequest: return "exclamationmark.circle.fill";
    case Attention::question: return "questionmark.circle.fill";
    case Attention::unexpectedEnd: return "xmark.circle.fill";
    }
    return "circle";
}

StateColor attentionColor(Attention attention) {
    switch (attention) {
    case Attention::nothingPending: return StateColor::secondary;
    case Attention::permissionRequest:
    case Attention::question: return StateColor::orange;
    case Attention::unexpectedEnd: return StateColor::red;
    }
    return StateColor::secondary;
}

ActivityReport ActivityReport::from(const ReportedActivity& activity) {
    return ActivityReport{ShownState::from(activity.state), Attention::nothingPending};
}

// The request changes only the attention, never the state. A working agent that asks for
// permission keeps kind running, yet the report then reads "Needs permission" in orange, because
// label and indicatorColor look at the attention first.
ActivityReport ActivityReport::withRequest(const ReportedActivity& activity) {
    ActivityReport report = from(activity);
    if (activity.request) {
        switch (*activity.request) {
        case ReportedActivity::Request::permission: report.attention = Attention::permissionRequest; break;
        case ReportedActivity::Request::question: report.attention = Attention::question; break;
        case ReportedActivity::Request::failure: report.attention = Attention::unexpectedEnd; break;
        }
    }
    return report;
}

// Kind running reads "Working" here but "Running" in ShownState::label, so the two labels are not
// interchangeable. The fallback "Running" serves only the unlabeled kind, the one whose label is
// empty.
std::string ActivityReport::label() const {
    if (attention != Attention::nothingPending) {
        return attentionText(attention);
    }
    if (state.kind == ShownState::Kind::running) {
        return "Working";
    }
    return state.label().value_or("Running");
}

// A read report gets the same unfilled symbol whatever its state or attention. indicatorColor
// takes no such flag, so a read report with a pending question still has the orange colour.
std::string ActivityReport::indicatorSymbol(bool isRead) const {
    if (isRead) {
        return "ellipsis.circle";
    }
    if (attention == Attention::nothingPending) {
        return state.indicatorSymbol();
    }
    return attentionSymbol(attention);
}

StateColor ActivityReport::indicatorColor() const {
    if (attention == Attention::nothingPending) {
        return state.indicatorColor();
    }
    return attentionColor(attention);
}

// Built from the state alone; a pending attention does not show in it. An inferred idle state
// gives "Idle (likely)".
std::optional<std::string> SessionStatus::qualifiedLabel() const {
    auto label = state.label();
    if (!label) {
        return std::nullopt;
    }
    return grade == Grade::confirmed ? *label : *label + " (likely)";
}

namespace ExitWording {

std::string nameOfSignal(std::int32_t signal) {
    // Signals are numbered by the system that ran the process; this one is Linux, whose numbers
    // differ from other systems' (7 is SIGBUS here), so the names come from the C library.
    if (const char* abbreviation = ::sigabbrev_np(signal)) {
        // The C library's abbreviation lacks the prefix: for signal 9 it is "KILL", returned as
        // "SIGKILL". For a number it has no abbreviation for it returns null, which leads to the
        // numbered form below.
        return std::string("SIG") + abbreviation;
    }
    return "signal " + std::to_string(signal);
}

// A missing code is treated as 0 and reads as a normal exit, while code 3 gives "The process
// exited unexpectedly, with status 3." A missing signal also becomes 0, which names no signal, so
// that sentence leaves the name out.
std::string endedSentence(const ExitStatus& status) {
    switch (status.form()) {
    case ExitStatus::Form::exited: {
        const auto code = status.code().value_or(0);
        if (code == 0) {
            return "The process exited.";
        }
        return "The process exited unexpectedly, with status " + std::to_string(code) + ".";
    }
    case ExitStatus::Form::signalled: {
        const auto signal = status.signal().value_or(0);
        if (signal == 0) {
            return "The process was ended unexpectedly by a signal.";
        }
        return "The process was ended unexpectedly by " + nameOfSignal(signal) + ".";
    }
    case ExitStatus::Form::unknown: return "The process has ended.";
    case ExitStatus::Form::connectionLost: return "The connection dropped. The agent may still be running there.";
    case ExitStatus::Form::serverEnded:
        return "The sessions' server ended unexpectedly, and every session in it ended with it.";
    }
    return "The process has ended.";
}

}  // namespace ExitWording

namespace SessionWording {

// The order is fixed, and at most four badges result, since a session has one origin and one
// availability. Both availabilities without a transcript share a badge; unavailableHelp tells them
// apart.
std::vector<std::string> badges(const SessionSummary& session) {
    std::vector<std::string> result;
    if (session.isPinned) result.emplace_back("Pinned");
    if (session.isArchived) result.emplace_back("Archived");
    if (session.origin == SessionOrigin::automated) result.emplace_back("Automated");
    if (session.origin == SessionOrigin::unknown) result.emplace_back("Unknown Origin");
    if (session.availability == SessionAvailability::transcriptDeleted ||
        session.availability == SessionAvailability::nothingSaved) {
        result.emplace_back("No Transcript");
    }
    if (session.availability == SessionAvailability::folderMissing) result.emplace_back("Folder Missing");
    return result;
}

// Of the prompt a row shows, the bytes measured and painted: one line's worth, and more.
constexpr std::size_t previewBytes = 2048;

// The first prompt stands in only when there is no last one at all. A last prompt that is blank or
// a command gives no preview, even if the first had text. The cut comes before the trim, so
// leading blanks count towards previewBytes and the command test sees only the cut text.
std::optional<std::string> previewText(const SessionSummary& session) {
    const auto& chosen = session.lastQuery ? session.lastQuery : session.firstQuery;
    if (!chosen) {
        return std::nullopt;
    }
    // A row shows one line of it: the start alone is measured and elided at every paint, whatever
    // length the prompt had.
    auto trimmed = text::trimmed(text::utf8Prefix(*chosen, previewBytes));
    if (trimmed.empty() || isAgentCommand(trimmed)) {
        return std::nullopt;  // a session of nothing but commands has no prompt to show
    }
    return trimmed;
}

// Returns the text unchanged when there are no earlier titles, so callers need not check first.
std::string withEarlierTitles(const SessionSummary& session, const std::string& text) {
    const auto& titles = session.earlierTitles;
    if (titles.empty()) {
        return text;
    }
    static const std::string ellipsis = "\u2026";
    std::vector<std::string> lines;
    if (titles.size() < 8) {
        lines = titles;
    } else {
        // From eight titles on, the first two and the last five are kept around an ellipsis, which
        // bounds the list at eight lines. With ten titles, the third to fifth are left out. The
        // iterator arithmetic relies on the size check above.
        lines = {titles[0], titles[1], ellipsis};
        lines.insert(lines.end(), titles.end() - 5, titles.end());
    }
    std::string result = text + "\n\nEarlier in this conversation:\n";
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) result += "\n";
        // The ellipsis line marks the gap and is no title, so it gets no bullet.
        result += lines[index] == ellipsis ? lines[index] : "\u2022 " + lines[index];
    }
    return result;
}

std::string unwrittenName(ProviderID provider) { return "New " + std::string(displayName(provider)) + " session"; }

// Ends without a full stop so that it can stand inside a longer sentence; unavailableHelp adds its
// own.
std::string nothingSaved(ProviderID provider) {
    return std::string(displayName(provider)) + " saved no transcript of this session, so there is nothing to resume";
}

std::string unavailableHelp(SessionAvailability availability, ProviderID provider) {
    switch (availability) {
    case SessionAvailability::ok: return {};
    case SessionAvailability::transcriptDeleted: return "The provider deleted this transcript, so it cannot be resumed.";
    case SessionAvailability::folderMissing: return "This session's folder has moved. Locate it, or resume in another folder.";
    case SessionAvailability::nothingSaved:
        return nothingSaved(provider) + ".";
    }
    return {};
}

// For a session that is not ok, the reason replaces both title and folder. The earlier titles
// follow in either case.
std::string rowHelp(const SessionSummary& session) {
    if (session.availability != SessionAvailability::ok) return withEarlierTitles(session, unavailableHelp(session.availability, session.provider));
    // The full title first: the row cuts long ones in the middle.
    const std::string base =
        session.workingDirectory ? session.displayName + "\n" + session.workingDirectory->string() : session.displayName;
    return withEarlierTitles(session, base);
}

// Any provider other than codex reads as "Claude Code", so a new ProviderID value needs its own
// case here.
std::string agentName(const SessionSummary& session) {
    return session.provider == ProviderID::codex ? "Codex" : "Claude Code";
}

}  // namespace SessionWording

}  // namespace kestrow
