/*
 * Implements the phone console's session interface on top of a session runner. Questions about
 * sessions are forwarded inline, while answers that need a machine, a pane or a conversion are
 * built out of line. The runner must not be null, since it is used unchecked. The process manager
 * and the tab callback may be missing: then there is no pane, and closing a tab does nothing.
 */
#pragma once

#include "KestrowUI/Phone/PhoneConsoleSessions.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <functional>
#include <memory>

namespace kestrow {

class ProcessManager;

// The session runner's side of the console.
class RunnerPhoneConsoleSessions final : public PhoneConsoleSessions {
public:
    // The process manager reads and presses the panes of the runner's sessions for the presser of
    // a startup question, which works off the main thread; without it no pane can be reached.
    explicit RunnerPhoneConsoleSessions(std::shared_ptr<SessionRunner> runner,
                                        std::shared_ptr<ProcessManager> processes = nullptr,
                                        std::function<void(const SessionKey&)> closeTab = {})
        : runner_(std::move(runner)), processes_(std::move(processes)), closeTab_(std::move(closeTab)) {}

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
    // Looks up the exact key and filters neither by host nor by whether the session has ended,
    // unlike runningClaudeSessions.
    std::optional<ConsoleRunningSession> session(const SessionKey& key) const override { return runner_->session(key); }
    bool isRunningElsewhere(const SessionSummary& summary) const override {
        // The runner's own sessions take precedence: a summary it runs itself is not elsewhere,
        // even while the surveyed set still contains it.
        return !runner_->runningKey(summary) && runner_->runningElsewhere.get().contains(summary);
    }
    std::optional<std::string> machineName(const MachineID& machine) const override;
    QCoro::Task<ConsoleResumeOutcome> resumeIfClear(SessionSummary summary) override;
    QCoro::Task<> refreshSurvey() override { return runner_->refreshSurvey(); }
    QCoro::Task<Start> start(std::filesystem::path folder, std::optional<MachineID> machine,
                             std::vector<UserProjectID> projects) override;
    QCoro::Task<std::optional<std::string>> screen(SessionKey key) override;
    std::optional<Pane> pane(const SessionKey& key) const override;
    QCoro::Task<bool> submit(SessionKey key, std::string text) override;
    QCoro::Task<> abandonLaunch(SessionKey key) override;
    void closeTab(const SessionKey& key) override;
    bool hasMachines() const override;
    bool showsMachine(const MachineID& machine) const override;
    bool isConnected(const MachineID& machine) const override;
    std::optional<std::string> machineHome(const MachineID& machine) const override;
    QCoro::Task<RemoteFolderAnswer> folder(std::string path, MachineID machine) override;

    // Static, so that resumeIfClear can convert its answer after the wait without needing this
    // object to be alive.
    static ConsoleResumeOutcome outcome(const SessionRunner::ResumeOutcome& outcome);

private:
    // Shared, so that a coroutine can take a copy that outlasts this object.
    std::shared_ptr<SessionRunner> runner_;
    std::shared_ptr<ProcessManager> processes_;
    std::function<void(const SessionKey&)> closeTab_;
};

}  // namespace kestrow
