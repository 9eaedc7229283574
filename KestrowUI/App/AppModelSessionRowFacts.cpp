/*
 * Answers a session row's questions by asking the window's model afresh on each call, with nothing
 * cached here. Facts about running go through the runner or the window's sessions, while badges,
 * help text and project names come from the model's other parts. A window without a runner is a
 * normal case.
 */
#include "KestrowUI/App/AppModelSessionRowFacts.h"

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Runner/SessionRunner.h"

namespace kestrow {

std::optional<SessionKey> AppModelSessionRowFacts::runningKey(const SessionSummary& session) const {
    // isRunning and hasUnreadTurn both rely on this check: a key coming back means there is a
    // runner.
    if (!model_.runner) return std::nullopt;
    return model_.windowSessions().runningKey(session);
}

bool AppModelSessionRowFacts::hasRunner() const { return model_.runner != nullptr; }

bool AppModelSessionRowFacts::isRunning(const SessionSummary& session) const { return runningKey(session).has_value(); }

std::optional<ActivityReport> AppModelSessionRowFacts::activity(const SessionSummary& session) const {
    const auto reported = model_.windowSessions().activity(session);
    // Converts the window's report to the row's type, keeping "no report" as none.
    return reported ? std::optional(ActivityReport::from(*reported)) : std::nullopt;
}

bool AppModelSessionRowFacts::hasUnreadTurn(const SessionSummary& session) const {
    const auto key = runningKey(session);
    if (!key) return false;
    // The runner needs no null check, since runningKey gave a key. Unread turns are stored by
    // execution id, not session key, so the record is looked up first; a missing record counts as
    // read.
    const auto* record = model_.runner->recordAt(*key);
    return record != nullptr && model_.runner->unreadTurns.get().contains(record->execution.id);
}

bool AppModelSessionRowFacts::isStopping(const SessionSummary& session) const {
    return model_.runner && model_.runner->isStopping(session);
}

bool AppModelSessionRowFacts::isRunningElsewhere(const SessionSummary& session) const {
    // Without a runner the && stops early and the answer is false.
    return model_.runner && model_.runner->runningElsewhere.get().contains(session);
}

bool AppModelSessionRowFacts::isRunningStateUnknown(const SessionSummary& session) const {
    return model_.windowSessions().isRunningStateUnknown(session);
}

std::optional<MachineBadge> AppModelSessionRowFacts::machineBadge(const std::optional<MachineID>& machine) const {
    return model_.sessionMachines().machineBadge(machine);
}

std::string AppModelSessionRowFacts::rowHelp(const SessionSummary& session) const {
    return model_.sessionMachines().rowHelp(session);
}

std::vector<std::string> AppModelSessionRowFacts::projectNames(const SessionSummary& session) const {
    return model_.projects().projectNames(session);
}

}  // namespace kestrow
