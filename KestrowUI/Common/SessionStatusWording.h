#pragma once

#include "KestrowModel/ExitStatus.h"
#include "KestrowModel/ReportedActivity.h"
#include "KestrowModel/SessionSummary.h"

#include <QColor>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QPalette;

namespace kestrow {

// The one place where a session's state is put into words, symbols and colours, so that every
// list, row and tab says the same. Pure functions of the values; fixed English texts.
//
// The model's SessionState knows only what an agent reports (working, waiting); the list also
// shows states it infers (live elsewhere, unknown, ended), so it words a wider ShownState.

// The platform's named colours that states are drawn in; the tints come from the palette.
enum class StateColor { green, greenHalf, orange, teal, red, secondary };
QColor resolvedColor(StateColor color, const QPalette& palette);

// Said of a running session whose stop was asked while it waits for its program to end.
inline constexpr const char* stoppingCaption = "Stopping\u2026";

struct ShownState {
    enum class Kind { running, waitingForInput, needsPermission, idle, runningExternally, unlabeled, unknown, exited };
    Kind kind = Kind::unknown;
    std::optional<ExitStatus> exit{};  // exited only; none when how it ended is not known

    static ShownState of(Kind kind) { return ShownState{kind, std::nullopt}; }
    static ShownState exited(std::optional<ExitStatus> status) { return ShownState{Kind::exited, status}; }
    static ShownState from(SessionState reported);

    // None for unlabeled.
    std::optional<std::string> label() const;
    std::string indicatorSymbol() const;
    StateColor indicatorColor() const;
    // Exited with a non-zero code, by any signal, or with the tmux server that held it.
    bool endedBadly() const;
    // Drawn at full strength: the agent is live (here or elsewhere).
    bool isLive() const;

    bool operator==(const ShownState&) const = default;
};

// What a live session waits on beside its state.
enum class Attention { nothingPending, permissionRequest, question, unexpectedEnd };

std::string attentionText(Attention attention);
std::string attentionSymbol(Attention attention);
StateColor attentionColor(Attention attention);

// An agent's report as the list shows it.
struct ActivityReport {
    ShownState state = ShownState::of(ShownState::Kind::running);
    Attention attention = Attention::nothingPending;

    static ActivityReport from(const ReportedActivity& activity);
    // The report with what the agent asks of the person (a permission, an answer, or that it
    // failed) as its attention.
    static ActivityReport withRequest(const ReportedActivity& activity);
    // A live agent that reported nothing counts as working.
    static ActivityReport working() { return ActivityReport{}; }

    std::string label() const;
    std::string indicatorSymbol(bool isRead) const;
    StateColor indicatorColor() const;
    bool isWaitingAndNothingPending() const {
        return attention == Attention::nothingPending && state.kind == ShownState::Kind::waitingForInput;
    }

    bool operator==(const ActivityReport&) const = default;
};

// A state reported for a session with how sure the report is.
struct SessionStatus {
    enum class Grade { confirmed, inferred };
    ShownState state;
    Grade grade = Grade::confirmed;
    Attention attention = Attention::nothingPending;

    // The state's label, with " (likely)" unless confirmed; none for unlabeled.
    std::optional<std::string> qualifiedLabel() const;

    bool operator==(const SessionStatus&) const = default;
};

namespace ExitWording {
// One sentence on how the process ended.
std::string endedSentence(const ExitStatus& status);
// The signal's name in this computer's numbering ("SIGKILL"), else "signal N".
std::string nameOfSignal(std::int32_t signal);
}  // namespace ExitWording

namespace SessionWording {
// "Pinned", "Archived", an origin badge and an availability badge, each when it applies.
std::vector<std::string> badges(const SessionSummary& session);
// The last prompt, else the first, trimmed; none when that is blank.
std::optional<std::string> previewText(const SessionSummary& session);
// The row's tooltip: its folder or why it cannot be resumed, with the earlier titles.
std::string rowHelp(const SessionSummary& session);
// Why a session that cannot be resumed as it stands cannot; empty for one that can.
std::string unavailableHelp(SessionAvailability availability, ProviderID provider);
// The one name of a session whose agent has written nothing yet, from its launch through every
// restart until the person names it: "New Claude Code session", "New Codex session".
std::string unwrittenName(ProviderID provider);
// The one clause for a session whose agent saved nothing, wherever it is said (the ended banner,
// the resume bar, the rows' help, the stop question): "Claude Code saved no transcript of this
// session, so there is nothing to resume".
std::string nothingSaved(ProviderID provider);
std::string withEarlierTitles(const SessionSummary& session, const std::string& text);
// "Codex" or "Claude Code".
std::string agentName(const SessionSummary& session);
}  // namespace SessionWording

}  // namespace kestrow
