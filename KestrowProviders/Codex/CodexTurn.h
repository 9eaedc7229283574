#pragma once

#include "KestrowBase/Json.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/ReportedActivity.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace kestrow {

// The few fields of a rollout line that move a thread's turn state. Every member is strict.
struct CodexTurnRecord {
    struct Payload {
        std::optional<std::string> type{};
        std::optional<std::string> call_id{};
        std::optional<std::string> approval_policy{};
        std::optional<std::string> approvals_reviewer{};
    };

    std::optional<std::string> type{};
    std::optional<std::string> timestamp{};
    std::optional<Payload> payload{};

    static CodexTurnRecord fromJson(const Json& line);

    // "event_msg" with "task_started", "task_complete" or "turn_aborted": a turn began or ended.
    bool isTurnEvent() const;
};

// Where the latest turn of a live Codex thread stands, followed line by line through its rollout.
struct CodexTurn {
    struct Phase {
        // unknown: no turn start or end seen; open: a turn started and has not ended; finished:
        // the latest turn completed or was aborted.
        enum class Kind { unknown, open, finished };

        Kind kind = Kind::unknown;
        // The start of an open turn, when its record had a readable timestamp.
        std::optional<Date> startedAt{};
        // The end of a finished turn, likewise.
        std::optional<Date> endedAt{};

        static Phase unknown() { return {}; }
        static Phase open(std::optional<Date> startedAt) { return {Kind::open, startedAt, std::nullopt}; }
        static Phase finished(std::optional<Date> endedAt = std::nullopt) { return {Kind::finished, std::nullopt, endedAt}; }

        bool operator==(const Phase&) const = default;
    };

    Phase phase{};
    // Tool calls of the current turn whose output has not been written yet.
    std::set<std::string> unansweredCalls{};
    // Whether the turn's approval settings let Codex stop and ask before it runs a call.
    bool personMayBeAsked = true;

    // Only lines holding one of these bytes can move the state; the others are never decoded.
    static constexpr std::array<std::string_view, 5> markers{"task_started", "task_complete", "turn_aborted",
                                                             "turn_context", "call_id"};
    static bool mentionsMarker(std::string_view line);

    void apply(const CodexTurnRecord& record);

    // Waiting for input after a finished turn; working during an open turn that began after the
    // process started (an older one was left open by an earlier process) and that no pending
    // call may be holding at an approval question; none otherwise.
    std::optional<ReportedActivity> activity(std::optional<Date> processStartedAt) const;

    bool operator==(const CodexTurn&) const = default;
};

}  // namespace kestrow
