#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Phone/ConsoleLiveState.h"
#include "KestrowUI/Phone/ConsoleResumeOutcome.h"
#include "KestrowUI/Phone/ConsoleRunningSession.h"

#include <QCoro/QCoroTask>

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What the phone console asks of the application's sessions. Main thread only; only the
// operations that return a task wait.
class PhoneConsoleSessions {
public:
    using LiveState = ConsoleLiveState;

    virtual ~PhoneConsoleSessions() = default;
    // What the last survey found of the console; none before it has seen it.
    virtual std::optional<LiveState> consoleState(const ExecutionID& execution) const = 0;
    // Why sessions cannot be held in tmux now; none while they can.
    virtual std::optional<std::string> hostingNotice() const = 0;

    // Every Claude Code session the application itself runs and that has not ended, in no order.
    virtual std::vector<ConsoleRunningSession> runningClaudeSessions() const { return {}; }
    // The stored conversation's running session, when the application itself runs it.
    virtual std::optional<ConsoleRunningSession> runningSession(const SessionSummary&) const { return std::nullopt; }
    // The session the runner holds under exactly this key, whatever its host, ended or not.
    virtual std::optional<ConsoleRunningSession> session(const SessionKey&) const { return std::nullopt; }
    // The last survey found the conversation running outside the application.
    virtual bool isRunningElsewhere(const SessionSummary&) const { return false; }
    // The machine's name as the person knows it; none when it has none.
    virtual std::optional<std::string> machineName(const MachineID&) const { return std::nullopt; }
    // Resumes the conversation unless it runs already, can't be resumed, runs elsewhere or its
    // machine does not answer.
    virtual QCoro::Task<ConsoleResumeOutcome> resumeIfClear(SessionSummary) {
        co_return ConsoleResumeOutcome{ConsoleResumeOutcome::Kind::blocked, std::nullopt,
                                       std::string("sessions can't be resumed here"), std::nullopt, std::nullopt};
    }
    // One survey pass now rather than at the next; what it found is in place when it returns.
    virtual QCoro::Task<> refreshSurvey() { co_return; }
};

}  // namespace kestrow
