#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Runner/QuitPrompt.h"
#include "KestrowUI/Editor/UnsavedFilesPrompt.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSessionManager;

namespace kestrow {

// Stands between a request to quit and the end of the process. First it asks about editor files
// with unsaved changes, then about running sessions; it answers the request at once, or later when
// files must be saved or sessions stopped first. Qt has no "terminate later", so the guard takes
// every way a quit can start and holds the event loop until the answer: the close of the last
// main window, SIGINT, the session manager's logout (commitDataRequest), and anything else that
// asks through requestQuit(); SIGTERM ends the application without asking (terminateWithoutAsking). When the application really ends, every piece of pending
// state registered with it (each window model's) is written and awaited before the process exits.
//
// Main thread only. The four references the guard consults are type-wide, set by start-up as the
// objects come to exist; a quit before they are set finds them absent and asks nothing about them.
class QuitGuard : public QObject {
    Q_OBJECT

public:
    // The answer to one quit request.
    enum class Reply { terminateNow, cancel, terminateLater };

    // What the guard needs of the session runner.
    class Sessions {
    public:
        virtual ~Sessions() = default;
        // None when nothing running needs asking about.
        virtual std::optional<QuitPrompt> quitPrompt() const = 0;
        // Stops what the choice says and answers whether the application may quit.
        virtual QCoro::Task<bool> quit(QuitPrompt::Choice choice) = 0;
    };

    // What the guard needs of the editor's buffer store.
    class Files {
    public:
        struct SavedAll {
            bool saved = false;
            std::optional<std::string> problem;
        };
        virtual ~Files() = default;
        // None when no buffer has unsaved changes.
        virtual std::optional<UnsavedFilesPrompt> quitPrompt() const = 0;
        virtual QCoro::Task<SavedAll> saveAll() = 0;
    };

    // What the guard needs of the application-update driver and its usage counters.
    class Updates {
    public:
        virtual ~Updates() = default;
        // Whether an update announced a relaunch less than 60 s before `now`; clears the announcement.
        virtual bool takeRelaunch(Date now) = 0;
        // The usage counters note the quit.
        virtual void quitting() = 0;
    };

    // What the guard needs of the usage-sharing question.
    class UsageQuestion {
    public:
        virtual ~UsageQuestion() = default;
        virtual void setHeldForQuit(bool held) = 0;
    };

    // Pending state written before the process ends; awaited in registration order.
    using TerminationWork = std::function<QCoro::Task<>()>;

    inline static Updates* updates = nullptr;
    inline static UsageQuestion* usageQuestion = nullptr;
    inline static Sessions* runner = nullptr;
    inline static Files* buffers = nullptr;

    explicit QuitGuard(std::shared_ptr<const WallClock> clock, QObject* parent = nullptr);
    ~QuitGuard() override;

    // The guard of the running application, for callers that ask to quit without holding it
    // (the launch checks at start-up); none before one exists.
    static QuitGuard* shared();
    // Asks the shared guard to quit, or ends the event loop when there is none.
    static void terminate();

    // Takes the quit requests the platform makes: the session manager's logout, and the event
    // loop's end without a request (aboutToQuit), after which the pending state is still written.
    // Main windows report their close through lastWindowWillClose().
    void install();

    // The one way to ask to quit. A request while another one is being answered is ignored: the
    // one in flight answers.
    void requestQuit();
    // A quit nobody is there to answer (SIGTERM: the desktop's logout, the system going down):
    // nothing is asked and nothing is stopped, so the sessions held in tmux live on, and the
    // pending state is written before the loop ends. A question already showing is left
    // unanswered: the loop's end closes it.
    void terminateWithoutAsking();
    // A main window is closing and no other is open: the close is refused (the caller keeps the
    // window) and becomes a quit request.
    void lastWindowWillClose();
    // The session manager asks before logging out. True when the logout may go on: nothing needed
    // asking. When a question is needed the logout is called off and the question shown; its
    // answer ends the application by itself. With no permission to ask, pending state is written
    // and nothing is asked.
    bool commitData(bool mayInteract);

    // The platform's callbacks, as the delegate of the application.
    QCoro::Task<Reply> applicationShouldTerminate();
    void applicationWillTerminate();
    // Answers a quit that was answered "later".
    void replyToApplicationShouldTerminate(bool terminate);

    void registerTerminationWork(TerminationWork work);
    // How the end of a termination ends the event loop: QCoreApplication::exit by default.
    void setEventLoopExit(std::function<void(int)> exit) { exitEventLoop_ = std::move(exit); }

    // After the event loop ended, however it ended: finishes the termination (writing pending
    // state) in a local event loop when it has not run.
    void finishAfterEventLoop();

    bool isAnswering() const { return answering_; }
    bool isTerminating() const { return terminating_; }

signals:
    // The termination ran to its end; the event loop is told to exit right after.
    void terminated();
    // A quit answered later got its answer.
    void answeredForSessionManager();

private:
    QCoro::Task<> answerQuitRequest();
    QCoro::Task<Reply> askAboutQuitting();
    QCoro::Task<Reply> askAboutSessions(bool forUpdate);
    QCoro::Task<> writePendingState();
    QCoro::Task<> saveTask(bool forUpdate);
    QCoro::Task<> sessionsTask(QuitPrompt::Choice choice);
    QCoro::Task<> terminationTask(bool exitingEventLoop);
    void releaseUsageQuestion();
    void startTermination();

    std::shared_ptr<const WallClock> clock_;
    std::vector<TerminationWork> terminationWork_;
    std::function<void(int)> exitEventLoop_;
    bool answering_ = false;
    bool terminating_ = false;
    bool terminationDone_ = false;
};

}  // namespace kestrow
