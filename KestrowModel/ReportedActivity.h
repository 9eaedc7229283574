#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace kestrow {

// What a running agent is doing, as far as it can be told from outside.
enum class SessionState { working, waitingForInput };

// What a running agent reports it is doing. Claude Code's session register carries one only for
// a session that waits on the person; the Codex provider builds it from a live rollout.
struct ReportedActivity {
    // What the agent waits on the person for, when it says so.
    enum class Request { permission, question, failure };

    SessionState state = SessionState::working;
    std::optional<Request> request{};

    // A permission to grant or a question to answer: the session is blocked on the person.
    bool asksThePerson() const { return request == Request::permission || request == Request::question; }
    bool operator==(const ReportedActivity&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::ReportedActivity> {
    std::size_t operator()(const kestrow::ReportedActivity& activity) const noexcept {
        const int request = activity.request ? static_cast<int>(*activity.request) + 1 : 0;
        return std::hash<int>{}(static_cast<int>(activity.state) * 4 + request);
    }
};
