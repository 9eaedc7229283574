#include "Moorwick/RunnerQuitSessions.h"

#include "KestrowUI/Runner/SessionRunner.h"

namespace kestrow {

RunnerQuitSessions::RunnerQuitSessions(std::weak_ptr<SessionRunner> runner) : runner_(std::move(runner)) {}

std::optional<QuitPrompt> RunnerQuitSessions::quitPrompt() const {
    const std::shared_ptr<SessionRunner> runner = runner_.lock();
    return runner ? runner->quitPrompt() : std::nullopt;
}

QCoro::Task<bool> RunnerQuitSessions::quit(QuitPrompt::Choice choice) {
    // Held for the whole quit: the stops it starts run to their end.
    const std::shared_ptr<SessionRunner> runner = runner_.lock();
    if (!runner) {
        co_return choice != QuitPrompt::Choice::cancel;
    }
    co_return co_await runner->quit(choice);
}

}  // namespace kestrow
