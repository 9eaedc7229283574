#pragma once

#include "KestrowBase/Time.h"

#include <cstddef>
#include <functional>
#include <optional>

namespace kestrow {

// What a running agent is doing, as far as it can be told from outside.
enum class SessionState { working, waitingForInput };

// What a running agent reports it is doing. Claude Code's session register never carries one;
// the Codex provider builds it from a live rollout.
struct ReportedActivity {
    // What the agent waits on the person for, when it says so.
    enum class Request { permission, question, failure };

    SessionState state = SessionState::working;
    std::optional<Request> request{};
    // When the agent's latest turn ended, when it says (a rollout's completion line is dated): a
    // turn that began and ended between two looks is told by this time alone.
    std::optional<Date> turnEndedAt{};

    // A permission to grant or a question to answer: the session is blocked on the person.
    bool asksThePerson() const { return request == Request::permission || request == Request::question; }
    bool operator==(const ReportedActivity&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::ReportedActivity> {
    std::size_t operator()(const kestrow::ReportedActivity& activity) const noexcept {
        const int request = activity.request ? static_cast<int>(*activity.request) + 1 : 0;
        const auto ended = activity.turnEndedAt ? activity.turnEndedAt->time_since_epoch().count() : 0;
        return std::hash<int>{}(static_cast<int>(activity.state) * 4 + request) ^ std::hash<long long>{}(ended);
    }
};
