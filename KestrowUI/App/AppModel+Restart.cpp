#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"

#include <signal.h>

#include <cerrno>

namespace kestrow {

namespace {

// What one restart holds while it runs: the keys it shows as starting and the launch it counts.
// Both are given back on every way out, success or failure.
class RestartHold {
public:
    RestartHold(std::shared_ptr<AppModel> model, std::set<SessionKey> marks, ProviderInstance instance)
        : model_(std::move(model)), marks_(std::move(marks)), instance_(std::move(instance)) {
        model_->restarting.modify([&](auto& keys) { keys.insert(marks_.begin(), marks_.end()); });
    }
    RestartHold(const RestartHold&) = delete;
    RestartHold& operator=(const RestartHold&) = delete;
    ~RestartHold() {
        if (counted_) model_->runner->endLaunch(instance_);
        model_->restarting.modify([&](auto& keys) {
            for (const auto& key : marks_) keys.erase(key);
        });
    }
    void mark(const SessionKey& key) {
        if (!marks_.insert(key).second) return;
        model_->restarting.modify([&](auto& keys) { keys.insert(key); });
    }
    void counted() { counted_ = true; }

private:
    std::shared_ptr<AppModel> model_;
    std::set<SessionKey> marks_;
    ProviderInstance instance_;
    bool counted_ = false;
};

KestrowError blockedResume(const SessionRunner& runner, const SessionSummary& summary, const SessionKey& conversation) {
    if (summary.availability == SessionAvailability::transcriptDeleted) return KestrowError::transcriptDeleted(conversation);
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

QCoro::Task<std::optional<SessionSummary>> storedSummary(std::shared_ptr<SessionStore> store, SessionKey key) {
    auto read = [store, key] { return store->session(key); };
    try {
        std::optional<SessionSummary> found = co_await inBackground(read);
        co_return found;
    } catch (const std::exception&) {
        // An unreadable summary counts as none.
        co_return std::nullopt;
    }
}

}  // namespace

bool AppModel::isRestarting(const SessionSummary& summary) const { return restarting.get().contains(summary.key); }

namespace {

// A session whose program ended while the window held it (it exited, or failed to start): a
// restart starts its conversation again in a new process, as Resume does.
bool programEndedHere(const SessionRunner& runner, const SessionSummary& summary) {
    const auto held = runner.heldKey(summary);
    const auto record = held ? runner.runningRecord(*held) : std::nullopt;
    return record && record->hasEnded();
}

bool endedHere(const SessionRunner& runner, const SessionSummary& summary) {
    return programEndedHere(runner, summary) && !runner.resumeBlockedReason(summary);
}

}  // namespace

bool AppModel::canRestart(const SessionSummary& summary) const {
    if (!runner || isRestarting(summary) || runner->updating.get().contains(summary.provider)) return false;
    const auto key = runner->restartableKey(summary);
    return (key && runner->restartTarget(*key)) || endedHere(*runner, summary);
}

std::optional<std::string> AppModel::restartRefusal(const SessionSummary& summary) const {
    if (!runner || isRestarting(summary) || !programEndedHere(*runner, summary)) return std::nullopt;
    return runner->resumeBlockedReason(summary);
}

std::optional<bool> AppModel::hasStoredConversation(const SessionSummary& summary) const {
    if (!summary.key.namesConversation()) return std::nullopt;
    // A conversation indexed since the look-up shows in the list at once.
    for (const auto& row : browser.rows()) {
        if (row.key == summary.key) return true;
    }
    const auto& answers = storedConversations_.get();
    if (auto known = answers.find(summary.key); known != answers.end()) return known->second;
    if (askingStored_.insert(summary.key).second) {
        std::weak_ptr<const AppModel> weak = weak_from_this();
        auto asking = [weak, store = store, key = summary.key](std::stop_token) -> QCoro::Task<> {
            auto read = [store, key] { return store->session(key).has_value(); };
            bool found = true;
            try {
                found = co_await inBackground(read);
            } catch (const std::exception& error) {
                // Unknown is said as saved: the banner promises no less than before.
                Log::ui.error("reading whether a conversation is stored failed: {}", Private{std::string(error.what())});
            }
            auto model = weak.lock();
            if (!model) co_return;
            model->askingStored_.erase(key);
            model->storedConversations_.modify([&](auto& answers) { answers[key] = found; });
        };
        detachUITask(UITask(std::move(asking), "stored conversation look-up"));
    }
    return std::nullopt;
}

bool AppModel::canRestartOpenSession() const { return openSession() && canRestart(*openSession()); }

namespace {

// The restarted session's terminal is asked for under `act`, the person's press.
QCoro::Task<> runRestart(std::shared_ptr<AppModel> self, SessionSummary summary, SessionRunner::Running running,
                         std::shared_ptr<RestartHold> hold, KeyboardOwner::Act act) {
    // The restart is not cancelled and holds the model until it ends, so that its marks and its
    // launch count are always given back.
    const auto shared = self->runner;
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
        auto reading = storedSummary(self->store, *target->conversation);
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
        auto exiting = awaitExit(self->timers, running.execution.process);
        co_await std::move(exiting);
        self->windowSessions().replaceTab({summary.key, key}, *resuming);
        auto asking = self->resumeAskingFirst(*resuming, folder, std::nullopt, act);
        co_await std::move(asking);
        co_return;
    }
    SessionRunner::Request request{SessionRunner::Request::New{folder, instance}};
    request.remoteControl = SessionLauncher::RemoteControlPolicy::claim;
    auto launching = shared->launch(std::move(request));
    const auto launched = co_await std::move(launching);
    if (!launched) co_return;  // the runner has shown why
    auto reading = storedSummary(self->store, *launched);
    auto fresh = co_await std::move(reading);
    if (!fresh) {
        fresh = AppModel::provisionalSummary(*launched, folder, instance.provider, self->clock->now(),
                                             self->knownProject(folder, instance.machine));
    }
    self->windowSessions().replaceTab({summary.key, key}, *fresh);
    self->windowSessions().open(*fresh, true, act);
}

}  // namespace

void AppModel::restart(const SessionSummary& summary) {
    if (!runner || isRestarting(summary)) return;
    const auto key = runner->restartableKey(summary);
    const auto record = key ? runner->runningRecord(*key) : std::nullopt;
    if (!record) {
        if (endedHere(*runner, summary)) resume(summary, std::nullopt);
        return;
    }
    // Marked at once, so that the tab shows as starting and a second restart finds the mark.
    auto hold = std::make_shared<RestartHold>(shared_from_this(), std::set<SessionKey>{summary.key, *key}, record->instance());
    auto restarting = [self = shared_from_this(), summary, running = *record, hold,
                       act = KeyboardOwner::act()](std::stop_token) -> QCoro::Task<> {
        co_await runRestart(self, summary, running, hold, act);
    };
    detachUITask(UITask(std::move(restarting), "restart a session"));
}

}  // namespace kestrow
