#include "KestrowUI/Runner/RunnerPhoneConsoleSessions.h"

#include "KestrowUI/Machines/MachinesModel.h"

namespace kestrow {

std::optional<std::string> RunnerPhoneConsoleSessions::machineName(const MachineID& machine) const {
    auto model = runner_->machines.lock();
    if (!model) return std::nullopt;
    std::string name = model->name(machine);
    return name.empty() ? std::nullopt : std::optional(std::move(name));
}

QCoro::Task<ConsoleResumeOutcome> RunnerPhoneConsoleSessions::resumeIfClear(SessionSummary summary) {
    // The runner outlives no answer that holds it.
    std::shared_ptr<SessionRunner> runner = runner_;
    SessionRunner::ResumeOutcome answered = co_await runner->resumeIfClear(std::move(summary));
    co_return outcome(answered);
}

ConsoleResumeOutcome RunnerPhoneConsoleSessions::outcome(const SessionRunner::ResumeOutcome& outcome) {
    using From = SessionRunner::ResumeOutcome::Kind;
    using To = ConsoleResumeOutcome::Kind;
    ConsoleResumeOutcome result;
    result.key = outcome.key;
    result.reason = outcome.reason;
    result.error = outcome.error;
    switch (outcome.kind) {
        case From::alreadyRunning: result.kind = To::alreadyRunning; break;
        case From::blocked: result.kind = To::blocked; break;
        case From::runningElsewhere: result.kind = To::runningElsewhere; break;
        case From::machineDidNotAnswer:
            result.kind = To::machineDidNotAnswer;
            if (outcome.unanswered) {
                result.machineName = outcome.unanswered->machineName.value_or("another computer");
            }
            break;
        case From::launched: result.kind = To::launched; break;
        case From::failed: result.kind = To::failed; break;
    }
    return result;
}

}  // namespace kestrow
