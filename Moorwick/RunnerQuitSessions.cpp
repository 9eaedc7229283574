/*
 * Answers the quit guard from the session runner, locking the weak pointers afresh on each call.
 */
#include "Moorwick/RunnerQuitSessions.h"

#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/OpenSessions.h"

namespace kestrow {

RunnerQuitSessions::RunnerQuitSessions(std::weak_ptr<SessionRunner> runner, std::weak_ptr<OpenSessions> tabs,
                                       FolderNaming folderName)
    : runner_(std::move(runner)), tabs_(std::move(tabs)), folderName_(std::move(folderName)) {}

std::optional<QuitPrompt> RunnerQuitSessions::quitPrompt() const {
    const std::shared_ptr<SessionRunner> runner = runner_.lock();
    if (!runner) return std::nullopt;
    const std::shared_ptr<OpenSessions> tabs = tabs_.lock();
    // Closed tabs do not silence the question: the runner is still asked, with an empty list of
    // summaries.
    return runner->quitPrompt(tabs ? tabs->sessions.get() : std::vector<SessionSummary>{}, folderName_);
}

QCoro::Task<bool> RunnerQuitSessions::quit(QuitPrompt::Choice choice) {
    // Held for the whole quit: the stops it starts run to their end.
    const std::shared_ptr<SessionRunner> runner = runner_.lock();
    if (!runner) {
        // With no runner there is nothing to stop, so every choice except cancel lets the quit go
        // on.
        co_return choice != QuitPrompt::Choice::cancel;
    }
    co_return co_await runner->quit(choice);
}

}  // namespace kestrow
