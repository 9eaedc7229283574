#pragma once

#include <cstddef>
#include <functional>

namespace kestrow {

// What a running agent is doing, as far as it can be told from outside.
enum class SessionState { working, waitingForInput };

// What a running agent reports it is doing. Claude Code's session register never carries one;
// the Codex provider builds it from a live rollout.
struct ReportedActivity {
    SessionState state = SessionState::working;

    bool operator==(const ReportedActivity&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::ReportedActivity> {
    std::size_t operator()(const kestrow::ReportedActivity& activity) const noexcept {
        return std::hash<int>{}(static_cast<int>(activity.state));
    }
};
