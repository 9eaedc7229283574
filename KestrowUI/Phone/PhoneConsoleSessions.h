#pragma once

#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/RemoteFolderAnswer.h"
#include "KestrowModel/UserProject.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Phone/ConsoleLiveState.h"
#include "KestrowUI/Phone/ConsoleResumeOutcome.h"
#include "KestrowUI/Phone/ConsoleRunningSession.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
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

    // A new Claude Code session in the folder, here or on the machine, joining the user projects.
    struct Start {
        std::optional<SessionKey> key{};
        std::optional<KestrowError> error{};
    };
    virtual QCoro::Task<Start> start(std::filesystem::path folder, std::optional<MachineID> machine,
                                     std::vector<UserProjectID> projects) {
        (void)folder;
        (void)machine;
        (void)projects;
        co_return Start{std::nullopt, KestrowError::message("Sessions can't be started here.")};
    }
    // The text of the session's terminal now; none when it can't be read.
    virtual QCoro::Task<std::optional<std::string>> screen(SessionKey) { co_return std::nullopt; }
    // Reads and presses the session's terminal from any thread, for answering a startup question;
    // none without a live session.
    struct Pane {
        std::function<std::optional<std::string>()> read;
        std::function<bool(TerminalKey)> press;
    };
    virtual std::optional<Pane> pane(const SessionKey&) const { return std::nullopt; }
    // Types the text into the session and sends it.
    virtual QCoro::Task<bool> submit(SessionKey, std::string) { co_return false; }
    // Hangs up a launch given up on and forgets it once it ended.
    virtual QCoro::Task<> abandonLaunch(SessionKey) { co_return; }
    // Forgets the session's tab.
    virtual void closeTab(const SessionKey&) {}

    // The other computers, as the windows know them; without them no machine is offered.
    virtual bool hasMachines() const { return false; }
    virtual bool showsMachine(const MachineID&) const { return false; }
    virtual bool isConnected(const MachineID&) const { return false; }
    // The machine's home folder as it last said; none when unknown.
    virtual std::optional<std::string> machineHome(const MachineID&) const { return std::nullopt; }
    // Whether the folder is there on the machine; may take the machine's time.
    virtual QCoro::Task<RemoteFolderAnswer> folder(std::string path, MachineID machine) {
        (void)path;
        (void)machine;
        co_return RemoteFolderAnswer::unknown("no machine answers here");
    }
};

}  // namespace kestrow
