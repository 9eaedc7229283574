#pragma once

#include "KestrowUI/Phone/PhoneConsoleSessions.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <memory>

namespace kestrow {

// The session runner's side of the console.
class RunnerPhoneConsoleSessions final : public PhoneConsoleSessions {
public:
    explicit RunnerPhoneConsoleSessions(std::shared_ptr<SessionRunner> runner) : runner_(std::move(runner)) {}

    std::optional<LiveState> consoleState(const ExecutionID& execution) const override {
        return runner_->consoleState(execution);
    }
    std::optional<std::string> hostingNotice() const override { return runner_->hostingNotice.get(); }
    std::vector<ConsoleRunningSession> runningClaudeSessions() const override {
        return runner_->runningClaudeSessions();
    }
    std::optional<ConsoleRunningSession> runningSession(const SessionSummary& summary) const override {
        return runner_->runningSession(summary);
    }
    std::optional<ConsoleRunningSession> session(const SessionKey& key) const override { return runner_->session(key); }
    bool isRunningElsewhere(const SessionSummary& summary) const override {
        return !runner_->runningKey(summary) && runner_->runningElsewhere.get().contains(summary);
    }
    std::optional<std::string> machineName(const MachineID& machine) const override;
    QCoro::Task<ConsoleResumeOutcome> resumeIfClear(SessionSummary summary) override;
    QCoro::Task<> refreshSurvey() override { return runner_->refreshSurvey(); }

    static ConsoleResumeOutcome outcome(const SessionRunner::ResumeOutcome& outcome);

private:
    std::shared_ptr<SessionRunner> runner_;
};

}  // namespace kestrow
