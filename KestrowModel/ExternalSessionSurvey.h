#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/LiveSessionSurvey.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The provider instance a listed session belongs to: its provider on its key's machine.
inline ProviderInstance instanceOf(const SessionSummary& summary) {
    return ProviderInstance{summary.machine(), summary.provider};
}

// One live process outside the application that runs a listed session's conversation, as the
// launch guard's check found it.
struct ExternalSession {
    // How the process was recognised as running the conversation.
    enum class Match {
        // Its record's session id is the session's own id: it writes this very session.
        sessionID,
        // Its record's conversation id is the session's conversation id: it writes another part
        // of the same conversation.
        conversationID,
    };

    // How pressing the process is, least first.
    enum class Urgency {
        // It runs, but its record says nothing of what it is doing.
        unreadable,
        // Open at its prompt, idle since long ago or since a time nobody knows.
        idle,
        // Open at its prompt, idle only for a short while.
        recentlyIdle,
        // Stopped at a question for someone.
        waiting,
        // In the middle of a turn, or running a shell.
        busy,
    };

    // An idle process counts as recently idle for this long after it went idle.
    static constexpr Duration recentIdleness = std::chrono::minutes(10);

    ProviderInstance instance{};
    Match match = Match::sessionID;
    LiveSessionRecord record{};
    // The process is Codex's shared background service.
    bool isCodexService = false;

    Urgency urgency(Date now) const;

    // Whether a live record with these ids runs the summary's conversation: by session id when
    // the id is given and the summary's key names a "claude" or "codex" conversation with that
    // identifier; else by conversation id when both are given and equal. Exact text comparison;
    // the provider instance is not part of the rule.
    static std::optional<Match> matching(const std::optional<ProviderSessionID>& sessionID,
                                         const std::optional<std::string>& conversationID,
                                         const SessionSummary& summary);

    bool operator==(const ExternalSession&) const = default;
};

// What the launch guard found of one listed session's conversation running outside the
// application, and how complete the look was.
struct ExternalSessionSurvey {
    // In the order the provider listed them.
    std::vector<ExternalSession> sessions{};
    LiveSessionSurvey::Coverage coverage{};
    Date checkedAt{};
    // Set only when a machine could not be read at all: a lower-case clause saying why.
    std::optional<std::string> unansweredReason{};

    // The session the prompt is about: the most urgent one; of equally urgent ones, one that
    // writes this very session before one that writes another part, then the first listed. None
    // for an empty survey.
    std::optional<ExternalSession> principal(Date now) const;

    bool operator==(const ExternalSessionSurvey&) const = default;
};

}  // namespace kestrow
