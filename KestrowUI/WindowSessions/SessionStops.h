#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Runner/StopNotices.h"
#include "KestrowUI/Sessions/SessionStopping.h"
#include "KestrowUI/Settings/FirstStop.h"

#include <QCoro/QCoroTask>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

class OpenSessions;
class SessionResumes;

// Stopping the window's sessions: the question before a stop (its session, whether it explains
// stopping, what becomes of the conversation), the stop itself with the tabs and terminals of
// the process, and the notice after it, whose Resume resumes the conversation. Made by the
// window's model; a stop holds the stops until it ends and reaches the window only while it
// lives. Main thread only.
class SessionStops final : public SessionStopping, public std::enable_shared_from_this<SessionStops> {
public:
    // What becomes of a stopped session's conversation.
    struct Conversation {
        bool exists = false;
        bool isInProjectList = false;
        std::optional<std::string> project{};
        std::string list = "Recent Folders";
        std::optional<SessionSummary> resumable{};
        bool operator==(const Conversation&) const = default;
    };

    // What a stop tells its window and asks of it.
    struct Window {
        // The stopped process's tabs close; a stop that cannot be done is refused with a beep.
        std::function<void(const SessionSummary&)> closeTab = [](const SessionSummary&) {};
        std::function<void()> beep = [] {};
        // The computer the session runs on, by name; none on this one.
        std::function<std::optional<std::string>(const SessionSummary&)> machineName =
            [](const SessionSummary&) { return std::optional<std::string>(); };
        // The list a listed conversation is found in.
        std::function<std::string()> listName = [] { return std::string("Recent Folders"); };
        // The name a folder goes by in the list.
        std::function<std::string(const ProjectRef&)> folderName = [](const ProjectRef& project) { return project.displayName(); };
        // The terminals beside a session: ending them, how many there are, the programs that run in
        // those of the session asked about, and noting those once the question changes.
        std::function<QCoro::Task<bool>(SessionKey)> endShells;
        std::function<std::size_t(const SessionSummary&)> shellCount = [](const SessionSummary&) { return std::size_t{0}; };
        std::function<std::vector<std::string>()> stoppingShellPrograms = [] { return std::vector<std::string>{}; };
        std::function<void()> noteStoppingShells = [] {};
        // The programs busy in a session's shells, asked afresh; none once the window has closed,
        // which ends the decision.
        std::function<QCoro::Task<std::optional<std::vector<std::string>>>(SessionSummary)> busyShellPrograms =
            [](SessionSummary) -> QCoro::Task<std::optional<std::vector<std::string>>> { co_return std::vector<std::string>{}; };
        // The stop question, opened with those programs already named.
        std::function<void(const SessionSummary&, std::vector<std::string>)> askWithShells =
            [](const SessionSummary&, std::vector<std::string>) {};
    };

    // Without a runner nothing stops.
    SessionStops(std::shared_ptr<SessionRunner> runner, std::shared_ptr<SessionStore> store,
                 std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<AwaitableClock> timers,
                 std::shared_ptr<StopNotices> notices, std::shared_ptr<SessionResumes> resumes,
                 std::shared_ptr<FirstStop> firstStop = std::make_shared<FirstStop>());
    SessionStops(const SessionStops&) = delete;
    SessionStops& operator=(const SessionStops&) = delete;

    // Set once by the window's model.
    Window window;
    // Whether the first stop has been explained to the person.
    const std::shared_ptr<FirstStop> firstStop;

    // The session whose stop is asked about; a new one prepares the question.
    const std::optional<SessionSummary>& stoppingSession() const { return stopping_.get(); }
    void setStoppingSession(std::optional<SessionSummary> session);
    // Whether the question explains stopping (the first stop), and what becomes of the
    // conversation, once read.
    Observable<bool> stoppingExplains;
    Observable<std::optional<Conversation>> stoppingConversation;
    // The question's text.
    std::string stopMessage(const SessionSummary& summary) const;
    // The question's answer: shown once is explained, whichever button was chosen.
    void answerStopQuestion(bool stopping);

    bool canStop(const SessionSummary& summary) const override;
    // Refused with a beep when the session cannot be stopped now (it ended since it was offered).
    void askToStop(const SessionSummary& summary) override;
    // Stops the session's process now, without asking; a stop that does not end the process in
    // the runner's time shows the launch-failure alert and leaves everything as it was.
    void stopProcess(const SessionSummary& summary);
    // A program taken back after a restart with its stop under way: its stop is finished as if
    // asked now, its tabs closed and the notice shown once it has ended.
    void finishResumedStop(const SessionRunner::Running& record);
    // A running session's close: refused with a beep when it cannot be stopped; else, after a
    // fresh survey, stopped at once once the first stop was explained and it is idle with no busy
    // shells, asked about otherwise, and only closed (unless pinned) when it ended meanwhile.
    void stopOrAsk(const SessionSummary& summary);
    // The notice's Resume.
    void resumeStopped(const StopNotices::Notice& notice);
    // What becomes of the conversation of `summary` (or of the one it resumes as).
    QCoro::Task<Conversation> stoppedConversation(SessionSummary summary, std::optional<SessionSummary> resuming);

private:
    QCoro::Task<> decideStop(SessionSummary summary);
    // The stop of `key`, asked now (or, `resumed`, asked before a restart and only waited for).
    QCoro::Task<> stopTask(SessionSummary summary, SessionKey key, std::set<SessionKey> tabs,
                           std::optional<std::string> machineName, bool wasLive, bool resumed = false);
    std::set<SessionKey> tabsOf(const SessionSummary& summary, const SessionKey& key) const;
    QCoro::Task<> awaitAgentGone(SessionSummary conversation);
    QCoro::Task<> noteStopped(SessionSummary summary, SessionSummary target, std::optional<std::string> machineName);
    // The agent asked about saved nothing, by the runner's rule, once the store has said.
    bool savedNothing(const SessionSummary& summary) const;

    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<SessionStore> store_;
    const std::shared_ptr<OpenSessions> openSessions_;
    const std::shared_ptr<AwaitableClock> timers_;
    const std::shared_ptr<StopNotices> notices_;
    const std::shared_ptr<SessionResumes> resumes_;
    Observable<std::optional<SessionSummary>> stopping_;
};

}  // namespace kestrow
