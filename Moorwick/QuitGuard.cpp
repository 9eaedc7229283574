#include "Moorwick/QuitGuard.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/ModalAlert.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>

#include <exception>
#include <utility>

namespace kestrow {

namespace {

QuitGuard* sharedGuard = nullptr;

// The title bar of every question and failure of a quit: the questions are sentences, wider than
// their alerts.
const std::string quitAlertTitle = "Quit Moorwick";

template <class Button>
std::vector<std::string> titlesOf(const std::vector<Button>& buttons) {
    std::vector<std::string> titles;
    titles.reserve(buttons.size());
    for (const Button& button : buttons) {
        titles.push_back(button.title);
    }
    return titles;
}

// The choice of the pressed button; none when the alert answered no button of the list.
template <class Prompt>
QCoro::Task<std::optional<typename Prompt::Choice>> ask(Prompt prompt) {
    const std::optional<int> pressed = co_await ModalAlert::ask(prompt.title, prompt.body, titlesOf(prompt.buttons), quitAlertTitle);
    std::optional<typename Prompt::Choice> choice;
    if (pressed && *pressed >= 0 && static_cast<std::size_t>(*pressed) < prompt.buttons.size()) {
        choice = prompt.buttons[static_cast<std::size_t>(*pressed)].choice;
    }
    co_return choice;
}

// Runs `body` when the main thread is next free, as the tasks of a quit run.
void onNextTurn(QObject* context, std::function<void()> body) {
    QTimer::singleShot(0, context, std::move(body));
}

}  // namespace

QuitGuard::QuitGuard(std::shared_ptr<const WallClock> clock, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), exitEventLoop_(&QCoreApplication::exit) {
    if (sharedGuard == nullptr) {
        sharedGuard = this;
    }
}

QuitGuard::~QuitGuard() {
    if (sharedGuard == this) {
        sharedGuard = nullptr;
    }
}

QuitGuard* QuitGuard::shared() {
    return sharedGuard;
}

void QuitGuard::terminate() {
    if (sharedGuard != nullptr) {
        sharedGuard->requestQuit();
    } else {
        QCoreApplication::exit(0);
    }
}

void QuitGuard::install() {
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The guard decides what the last window's close means.
        application->setQuitOnLastWindowClosed(false);
        connect(application, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
            if (!commitData(manager.allowsInteraction())) {
                manager.cancel();
            }
        });
    }
    // The loop ends without asking the guard (Qt's own quit): the pending state is written from
    // here on, and finishAfterEventLoop waits for it once the loop has returned.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        if (!terminating_) {
            terminating_ = true;
            terminationTask(false);
        }
    });
}

void QuitGuard::registerTerminationWork(TerminationWork work) {
    terminationWork_.push_back(std::move(work));
}

// -- Requests.

void QuitGuard::requestQuit() {
    if (answering_ || terminating_) {
        return;
    }
    answering_ = true;
    answerQuitRequest();
}

QCoro::Task<> QuitGuard::answerQuitRequest() {
    QPointer<QuitGuard> self(this);
    const Reply reply = co_await applicationShouldTerminate();
    if (self.isNull()) co_return;
    switch (reply) {
        case Reply::terminateNow:
            answering_ = false;
            startTermination();
            break;
        case Reply::cancel:
            answering_ = false;
            break;
        case Reply::terminateLater:
            // The save or sessions task answers through replyToApplicationShouldTerminate.
            break;
    }
}

void QuitGuard::lastWindowWillClose() {
    requestQuit();
}

void QuitGuard::terminateWithoutAsking() {
    Log::ui.notice("quit: asked to end; the sessions in tmux go on running");
    startTermination();
}

bool QuitGuard::commitData(bool mayInteract) {
    if (terminating_) {
        return true;
    }
    if (!mayInteract) {
        // Nothing may be asked, and the logout may still be called off by another program: the
        // pending state is written, nothing is stopped. The logout's end of the loop writes it
        // again and waits for it (finishAfterEventLoop).
        writePendingState();
        return true;
    }
    // Answered at once when nothing needs asking. While a question is up (or files are saved,
    // sessions stopped) the logout is called off instead of held in a loop of its own; the
    // answer then ends the application by itself.
    requestQuit();
    return terminating_;
}

QCoro::Task<> QuitGuard::writePendingState() {
    // Copied: work registered while writing waits for no one.
    const std::vector<TerminationWork> work = terminationWork_;
    for (const TerminationWork& write : work) {
        try {
            co_await write();
        } catch (const std::exception& error) {
            Log::ui.error("quit: pending state could not be written: {}", Private{std::string(error.what())});
        }
    }
}

// -- The delegate.

QCoro::Task<QuitGuard::Reply> QuitGuard::applicationShouldTerminate() {
    if (usageQuestion != nullptr) {
        usageQuestion->setHeldForQuit(true);
    }
    const Reply reply = co_await askAboutQuitting();
    if (reply == Reply::cancel) {
        releaseUsageQuestion();
    }
    co_return reply;
}

void QuitGuard::applicationWillTerminate() {
    if (updates != nullptr) {
        updates->quitting();
    }
}

void QuitGuard::replyToApplicationShouldTerminate(bool terminate) {
    answering_ = false;
    emit answeredForSessionManager();
    if (terminate) {
        startTermination();
    }
}

QCoro::Task<QuitGuard::Reply> QuitGuard::askAboutQuitting() {
    QPointer<QuitGuard> self(this);
    // Worked out once, before any alert: the saved-files and discard paths see the same answer.
    const bool forUpdate = updates != nullptr && updates->takeRelaunch(clock_->now());
    if (buffers != nullptr) {
        if (std::optional<UnsavedFilesPrompt> prompt = buffers->quitPrompt()) {
            const std::optional<UnsavedFilesPrompt::Choice> choice = co_await ask(*prompt);
            if (self.isNull() || !choice || *choice == UnsavedFilesPrompt::Choice::cancel) {
                co_return Reply::cancel;
            }
            if (*choice == UnsavedFilesPrompt::Choice::saveAll) {
                onNextTurn(this, [this, forUpdate] { saveTask(forUpdate); });
                co_return Reply::terminateLater;
            }
            // Discard: the changes stay unsaved, and the sessions come next.
        }
    }
    const Reply reply = co_await askAboutSessions(forUpdate);
    co_return reply;
}

QCoro::Task<QuitGuard::Reply> QuitGuard::askAboutSessions(bool forUpdate) {
    if (runner == nullptr) {
        co_return Reply::terminateNow;
    }
    std::optional<QuitPrompt> prompt = runner->quitPrompt();
    if (!prompt) {
        co_return Reply::terminateNow;
    }
    QPointer<QuitGuard> self(this);
    QuitPrompt::Choice choice = QuitPrompt::Choice::quit;
    if (!(forUpdate && prompt->quitEndsNothing)) {
        const std::optional<QuitPrompt::Choice> chosen = co_await ask(*prompt);
        if (self.isNull() || !chosen || *chosen == QuitPrompt::Choice::cancel) {
            co_return Reply::cancel;
        }
        choice = *chosen;
    }
    onNextTurn(this, [this, choice] { sessionsTask(choice); });
    co_return Reply::terminateLater;
}

QCoro::Task<> QuitGuard::saveTask(bool forUpdate) {
    QPointer<QuitGuard> self(this);
    Files::SavedAll outcome = co_await buffers->saveAll();
    if (self.isNull()) co_return;
    if (!outcome.saved) {
        const std::vector<std::string> buttons{"OK"};
        co_await ModalAlert::ask("Moorwick didn’t quit.", outcome.problem.value_or("A file could not be saved."), buttons,
                                 quitAlertTitle);
        if (self.isNull()) co_return;
        releaseUsageQuestion();
        replyToApplicationShouldTerminate(false);
        co_return;
    }
    const Reply reply = co_await askAboutSessions(forUpdate);
    if (self.isNull()) co_return;
    switch (reply) {
        case Reply::terminateNow:
            replyToApplicationShouldTerminate(true);
            break;
        case Reply::cancel:
            releaseUsageQuestion();
            replyToApplicationShouldTerminate(false);
            break;
        case Reply::terminateLater:
            break;
    }
}

QCoro::Task<> QuitGuard::sessionsTask(QuitPrompt::Choice choice) {
    QPointer<QuitGuard> self(this);
    const bool mayQuit = co_await runner->quit(choice);
    if (self.isNull()) co_return;
    if (!mayQuit) {
        releaseUsageQuestion();
    }
    replyToApplicationShouldTerminate(mayQuit);
}

void QuitGuard::releaseUsageQuestion() {
    if (usageQuestion != nullptr) {
        usageQuestion->setHeldForQuit(false);
    }
}

// -- Termination.

void QuitGuard::startTermination() {
    if (terminating_) {
        return;
    }
    terminating_ = true;
    terminationTask(true);
}

QCoro::Task<> QuitGuard::terminationTask(bool exitingEventLoop) {
    applicationWillTerminate();
    QPointer<QuitGuard> self(this);
    co_await writePendingState();
    if (self.isNull()) co_return;
    terminationDone_ = true;
    emit terminated();
    if (exitingEventLoop) {
        exitEventLoop_(0);
    }
}

void QuitGuard::finishAfterEventLoop() {
    if (terminationDone_) {
        return;
    }
    if (!terminating_) {
        terminating_ = true;
        terminationTask(false);
    }
    while (!terminationDone_) {
        QEventLoop loop;
        connect(this, &QuitGuard::terminated, &loop, &QEventLoop::quit);
        if (terminationDone_) {
            break;
        }
        loop.exec();
    }
}

}  // namespace kestrow
