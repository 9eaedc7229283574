#include "KestrowUI/Runner/SessionRunner.h"

namespace kestrow {

namespace {

std::optional<ExecutionID> liveExecution(const SessionRunner& runner, const SessionSummary& summary) {
    auto key = runner.runningKey(summary);
    if (!key) return std::nullopt;
    auto record = runner.runningRecord(*key);
    if (!record) return std::nullopt;
    return record->execution.id;
}

}  // namespace

std::optional<Date> SessionRunner::answeredAtOf(const SessionSummary& summary) const {
    auto key = heldKey(summary);
    if (!key) return std::nullopt;
    auto record = runningRecord(*key);
    if (!record) return std::nullopt;
    const auto& answers = answeredAt.get();
    auto found = answers.find(record->execution.id);
    if (found == answers.end()) return std::nullopt;
    return found->second;
}

bool SessionRunner::isTurnUnderWay(const SessionSummary& summary) const {
    auto execution = liveExecution(*this, summary);
    return execution && turnsUnderWay.contains(*execution);
}

bool SessionRunner::hasUnreadTurn(const SessionSummary& summary) const {
    auto execution = liveExecution(*this, summary);
    return execution && unreadTurns.get().contains(*execution);
}

}  // namespace kestrow
