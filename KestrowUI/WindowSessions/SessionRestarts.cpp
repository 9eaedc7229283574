#include "KestrowUI/WindowSessions/SessionRestarts.h"

#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/WindowSessions/SessionResumes.h"
#include "KestrowUI/WindowSessions/StartingSessions.h"
#include "KestrowUI/WindowSessions/StoredSessionRead.h"

#include <signal.h>

#include <cerrno>

namespace kestrow {

// What one restart holds while it runs: the keys it shows as starting and the launch it counts.
// Both are given back on every way out, success or failure.
class SessionRestarts::Hold {
public:
    Hold(std::shared_ptr<SessionRunner> runner, StartingSessions::Hold marks, ProviderInstance instance)
        : runner_(std::move(runner)), marks_(std::move(marks)), instance_(std::move(instance)) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
        if (counted_) runner_->endLaunch(instance_);
    }
    void mark(const SessionKey& key) { marks_.add(key); }
    void counted() { counted_ = true; }

private:
    std::shared_ptr<SessionRunner> runner_;
    StartingSessions::Hold marks_;
    ProviderInstance instance_;
    bool counted_ = false;
};

namespace {

KestrowError blockedResume(const SessionRunner& runner, const SessionSummary& summary, const SessionKey& conversation) {
    if (summary.availability == SessionAvailability::transcriptDeleted) return KestrowError::transcriptDeleted(conversation);
    if (summary.availability == SessionAvailability::nothingSaved) return KestrowError::nothingSaved(conversation);
    std::optional<std::string> version;
    const auto& known = runner.availability.get();
    if (auto found = known.find(ProviderInstance{summary.machine(), summary.provider}); found != known.end()) {
        if (const auto* usable = found->second.usableCase()) version = usable->version;
    }
    return KestrowError::cannotResume(summary.provider, version);
}

bool isAlive(const ProcessRef& process) { return ::kill(process.pid(), 0) == 0 || errno == EPERM; }

// The old program can outlive the end of its session by a moment (its terminal goes before the
// hang-up has ended it); a resume that looked then would take it for a copy of the conversation
// running elsewhere and ask the person to stop it.
QCoro::Task<> awaitExit(std::shared_ptr<AwaitableClock> clock, std::optional<ProcessRef> process) {
    if (!clock || !process || !process->isLocal()) co_return;
    for (int poll = 0; poll < 40 && isAlive(*process); ++poll) {
        try {
            co_await clock->sleep(std::chrono::milliseconds(50));
        } catch (const CancellationError&) {
            co_return;
        }
    }
}

// A session whose program ended while the window held it (it exited, or failed to start). There
// is no process to restart: Resume starts its conversation again.
bool programEndedHere(const SessionRunner& runner, const SessionSummary& summary) {
    const auto held = runner.heldKey(summary);
    const auto record = held ? runner.runningRecord(*held) : std::nullopt;
    return record && record->hasEnded();
}

}  // namespace

SessionRestarts::SessionRestarts(std::shared_ptr<SessionRunner> runner, std::shared_ptr<SessionStore> store,
                                 std::shared_ptr<AwaitableClock> timers, std::shared_ptr<StartingSessions> starting,
                                 std::shared_ptr<SessionResumes> resumes)
    : runner_(std::move(runner)),
      store_(std::move(store)),
      timers_(std::move(timers)),
      starting_(std::move(starting)),
      resumes_(std::move(resumes)) {}

bool SessionRestarts::isRestarting(const SessionSummary& summary) const { return starting_->isRestarting(summary.key); }

bool SessionRestarts::canRestart(const SessionSummary& summary) const {
    if (!runner_ || isRestarting(summary) || runner_->updating.get().contains(summary.provider)) return false;
    const auto key = runner_->restartableKey(summary);
    return key && runner_->restartTarget(*key);
}

std::optional<std::string> SessionRestarts::restartRefusal(const SessionSummary& summary) const {
    if (!runner_ || isRestarting(summary) || !programEndedHere(*runner_, summary)) return std::nullopt;
    return runner_->resumeBlockedReason(summary);
}

QCoro::Task<> SessionRestarts::run(std::shared_ptr<SessionRestarts> self, SessionSummary summary,
                                   SessionRunner::Running running, std::shared_ptr<Hold> hold, KeyboardOwner::Act act) {
    // The restart is not cancelled and holds the restarts until it ends, so that its marks and
    // its launch count are always given back.
    const auto shared = self->runner_;
    const SessionKey key = running.session;
    const ProviderInstance instance = running.instance();
    const std::filesystem::path folder = running.execution.workingDirectory;
    if (!shared->beginLaunch(instance)) {
        shared->launchFailure.set(KestrowError::agentUpdating(instance.provider));
        co_return;
    }
    hold->counted();
    auto surveying = shared->refreshSurvey();
    co_await std::move(surveying);
    const auto target = shared->restartTarget(key);
    if (!target) {
        shared->launchFailure.set(KestrowError::nothingToRestart(instance.provider));
        co_return;
    }
    std::optional<SessionSummary> resuming;
    if (target->conversation) {
        auto reading = readStoredSession(self->store_, *target->conversation);
        const auto stored = co_await std::move(reading);
        if (stored) {
            // A conversation that cannot be resumed is not stopped: the session goes on running.
            if (shared->resumeBlockedReason(*stored)) {
                shared->launchFailure.set(blockedResume(*shared, *stored, *target->conversation));
                co_return;
            }
            resuming = stored;
            hold->mark(stored->key);
        }
    }
    // The agent's program is asked again while the old one stops, so the new process starts on
    // the version now installed.
    auto probing = shared->reprobe(instance);
    auto stopping = shared->stopAndWait(key);
    const bool stopped = co_await std::move(stopping);
    if (stopped) {
        auto forgetting = shared->forget(key);
        co_await std::move(forgetting);
    }
    co_await std::move(probing);
    if (!stopped) {
        shared->launchFailure.set(KestrowError::processDidNotStop(instance.provider));
        co_return;
    }
    if (resuming) {
        auto exiting = awaitExit(self->timers_, running.execution.process);
        co_await std::move(exiting);
        self->window.replaceTab({summary.key, key}, *resuming);
        auto asking = self->resumes_->resumeAskingFirst(*resuming, folder, std::nullopt, act);
        co_await std::move(asking);
        co_return;
    }
    SessionRunner::Request request{SessionRunner::Request::New{folder, instance}};
    request.remoteControl = SessionLauncher::RemoteControlPolicy::claim;
    auto launching = shared->launch(std::move(request));
    const auto launched = co_await std::move(launching);
    if (!launched) co_return;  // the runner has shown why
    auto reading = readStoredSession(self->store_, *launched);
    auto fresh = co_await std::move(reading);
    if (!fresh) fresh = self->window.provisional(*launched, folder, instance);
    self->window.replaceTab({summary.key, key}, *fresh);
    self->window.open(*fresh, act);
}

void SessionRestarts::restart(const SessionSummary& summary) {
    if (!runner_ || isRestarting(summary)) return;
    const auto key = runner_->restartableKey(summary);
    const auto record = key ? runner_->runningRecord(*key) : std::nullopt;
    if (!record) return;
    // Marked at once, so that the tab shows as starting and a second restart finds the mark.
    auto hold = std::make_shared<Hold>(runner_, starting_->restarting({summary.key, *key}), record->instance());
    auto restarting = [self = shared_from_this(), summary, running = *record, hold,
                       act = KeyboardOwner::act()](std::stop_token) -> QCoro::Task<> {
        auto body = run(self, summary, running, hold, act);
        co_await std::move(body);
    };
    detachUITask(UITask(std::move(restarting), "restart a session"));
}

}  // namespace kestrow
