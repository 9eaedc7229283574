/*
 * Starts agent sessions, new or resumed, and keeps what is known of each agent's availability.
 * launch() and start() go through launchReporting(), which reserves the instance with
 * beginLaunch(), makes the blocking launcher call in the background and passes the outcome to
 * recordRunning() to be stored and shown. Its returns give the reservation back while the runner
 * still exists. The runner may go away during a wait, so an owner guard is checked before members
 * are touched again. Probe answers enter through setAvailability(), and canStart(), agentVersion()
 * and the usage counts read them from there.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Usage/UsageCounters.h"

namespace kestrow {

namespace {

ProviderInstance instanceOf(const SessionRunner::Request& request) {
    if (const auto* resume = std::get_if<SessionRunner::Request::Resume>(&request.kind)) {
        return {resume->session.machine(), resume->session.provider};
    }
    return std::get<SessionRunner::Request::New>(request.kind).instance;
}

}  // namespace

// Counts launches per instance rather than flagging them, since they can overlap. Two calls for
// one instance bring the count to 2; the first endLaunch() leaves 1, the second removes the entry,
// and launchesUnderWay() gives 0 again. updating is keyed by provider alone, so the machine test
// is what lets instances on other computers through. False means nothing was counted, and the
// caller must not call endLaunch() for it.
bool SessionRunner::beginLaunch(const ProviderInstance& instance) {
    if (!instance.machine && updating.get().contains(instance.provider)) {
        return false;
    }
    ++launching_[instance];
    return true;
}

void SessionRunner::endLaunch(const ProviderInstance& instance) {
    auto found = launching_.find(instance);
    if (found == launching_.end()) {
        return;
    }
    if (found->second <= 1) {
        launching_.erase(found);
    } else {
        --found->second;
    }
}

int SessionRunner::launchesUnderWay(const ProviderInstance& instance) const {
    auto found = launching_.find(instance);
    return found == launching_.end() ? 0 : found->second;
}

// An instance that was never probed counts as not startable, the same as one whose probe found it
// unusable.
bool SessionRunner::canStart(const ProviderInstance& instance) const {
    if (!instance.machine && updating.get().contains(instance.provider)) {
        return false;
    }
    const auto& all = availability.get();
    auto found = all.find(instance);
    return found != all.end() && found->second.isUsable();
}

// The request is taken by value and lives in the coroutine frame, so the resume pointer into it
// holds across the waits as long as request is neither moved nor reassigned. A default
// LaunchResult is returned when the runner went away, so a caller must check its own guard before
// it reads the kind.
QCoro::Task<SessionRunner::LaunchResult> SessionRunner::launchReporting(Request request) {
    const ProviderInstance instance = instanceOf(request);
    if (!beginLaunch(instance)) {
        co_return LaunchResult{LaunchResult::Kind::failed, std::nullopt, KestrowError::agentUpdating(instance.provider)};
    }
    const auto* resume = std::get_if<Request::Resume>(&request.kind);
    std::optional<SessionKey> resuming = resume ? std::optional(resume->session.key) : std::nullopt;
    // For use once this launch has put its own key in starting. The returns before that call
    // endLaunch() alone: with finish(), a second resume turned away as alreadyStarting would erase
    // the first one's mark and let a third through. It touches the runner, so it must not run
    // after a guard reports it gone.
    auto finish = [this, instance, resuming] {
        if (resuming) {
            starting.modify([&](auto& keys) { keys.erase(*resuming); });
        }
        endLaunch(instance);
    };
    if (resuming) {
        // Never a second agent on a conversation this application already runs: the caller
        // brings the running one to the front instead.
        if (auto writer = writerKey(resume->session)) {
            endLaunch(instance);
            co_return LaunchResult{LaunchResult::Kind::alreadyWriting, writer};
        }
        if (starting.get().contains(*resuming)) {
            endLaunch(instance);
            co_return LaunchResult{LaunchResult::Kind::alreadyStarting};
        }
        // Marked before the first wait, so a second resume arriving while the survey is refreshed
        // finds the key. No co_await may come between the check above and this insert.
        starting.modify([&](auto& keys) { keys.insert(*resuming); });
        auto guard = guardOwner(this);
        co_await refreshSurvey();
        if (guard.gone()) co_return LaunchResult{};
        // Asked again because a writer may have turned up during the refresh. By now the key is
        // marked, so this return needs finish().
        if (auto writer = writerKey(resume->session)) {
            finish();
            co_return LaunchResult{LaunchResult::Kind::alreadyWriting, writer};
        }
    }
    if (!services_.launcher) {
        finish();
        co_return LaunchResult{LaunchResult::Kind::failed, std::nullopt,
                               KestrowError::launchFailed(instance.provider, "no session launcher")};
    }
    auto guard = guardOwner(this);
    std::optional<SessionLauncher::Launch> started;
    std::optional<KestrowError> failure;
    try {
        if (resume) {
            // The lambda holds copies, so the background call never reaches into the runner or the
            // request.
            auto resumeIt = [launcher = services_.launcher, summary = resume->session, folder = resume->directory,
                             policy = request.remoteControl] { return launcher->resume(summary, folder, policy); };
            started = co_await inBackground(resumeIt);
        } else {
            const auto& fresh = std::get<Request::New>(request.kind);
            auto startIt = [launcher = services_.launcher, folder = fresh.directory, instance] {
                return launcher->startSession(folder, instance);
            };
            started = co_await inBackground(startIt);
        }
    } catch (const KestrowError& error) {
        Log::ui.error("a launch failed: {}", error.underlying().value_or(error.message()));
        failure = error;
    } catch (const std::exception& error) {
        failure = KestrowError::launchFailed(instance.provider, error.what());
    }
    // The owner check comes before the failure is acted on, because finish() uses the runner.
    if (guard.gone()) co_return LaunchResult{};
    if (failure) {
        finish();
        co_return LaunchResult{LaunchResult::Kind::failed, std::nullopt, failure};
    }
    const SessionLauncher::Launch launched = *started;
    co_await releaseEndedExecution(launched.session);
    if (guard.gone()) co_return LaunchResult{};
    std::shared_ptr<ExecutionIO> io = co_await fetchIO(launched.execution.id);
    if (guard.gone()) co_return LaunchResult{};
    Running made{launched.session, launched.execution};
    if (resume) {
        made.conversationID = resume->session.conversationID;
        made.displayName = name(request);
        made.userProjects = resume->session.userProjects;
        if (resume->session.project) made.parentProject = resume->session.project->worktreeParentKey();
    } else {
        made.displayName = name(request);
        made.userProjects = request.userProjects;
    }
    made.project = project(request);
    // A request that yields no project gets one from the folder the agent was started in, together
    // with the session's machine.
    if (!made.project) {
        made.project = projectKey(launched.execution.workingDirectory, launched.session.machine());
    }
    // Nothing suspends from here to finish(), so other code on this thread never sees the
    // conversation gone from starting but not yet recorded.
    recordRunning(made, launched.session, io);
    countLaunch(instance, resume != nullptr);
    finish();
    co_return LaunchResult{LaunchResult::Kind::launched, launched.session};
}

QCoro::Task<std::shared_ptr<ExecutionIO>> SessionRunner::fetchIO(ExecutionID execution) {
    if (!services_.processes) co_return std::shared_ptr<ExecutionIO>();
    auto ioOf = [processes = services_.processes, execution] { return processes->io(execution); };
    std::shared_ptr<ExecutionIO> io = co_await inBackground(ioOf);
    co_return io;
}

// The IO is stored before makeView(), which looks it up by execution. A null io clears any older
// entry, so the session is still recorded but gets no view.
void SessionRunner::recordRunning(Running made, const SessionKey& key, std::shared_ptr<ExecutionIO> io) {
    const ExecutionID execution = made.execution.id;
    if (io) {
        io_[execution] = std::move(io);
    } else {
        io_.erase(execution);
    }
    record(std::move(made), key);
    makeView(execution, key);
}

void SessionRunner::makeView(const ExecutionID& execution, const SessionKey& key) {
    auto found = io_.find(execution);
    if (services_.terminals == nullptr || found == io_.end()) {
        return;
    }
    services_.terminals->view(execution, found->second, theme(key), false);
}

QCoro::Task<std::optional<SessionKey>> SessionRunner::launch(Request request) {
    auto guard = guardOwner(this);
    LaunchResult result = co_await launchReporting(std::move(request));
    if (guard.gone()) co_return std::nullopt;
    // alreadyWriting gives the caller a key just as a launch does, so it can bring the running
    // session forward. A failure is published in launchFailure; alreadyStarting returns nothing
    // and reports nothing, since the first launch will give its own result.
    switch (result.kind) {
        case LaunchResult::Kind::launched:
        case LaunchResult::Kind::alreadyWriting:
            co_return result.key;
        case LaunchResult::Kind::failed:
            launchFailure.set(result.error);
            co_return std::nullopt;
        case LaunchResult::Kind::alreadyStarting:
            co_return std::nullopt;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<SessionKey>> SessionRunner::start(std::filesystem::path directory, ProviderInstance instance,
                                                            std::vector<UserProjectID> userProjects) {
    Request request{Request::New{std::move(directory), std::move(instance)}, SessionLauncher::RemoteControlPolicy::claim,
                    std::move(userProjects)};
    co_return co_await launch(std::move(request));
}

// -- Availability.

void SessionRunner::setAvailability(const ProviderInstance& instance, ProviderAvailability answer) {
    // Stored first, because both calls below read the version out of availability.
    availability.modify([&](auto& all) { all.insert_or_assign(instance, std::move(answer)); });
    tellInstalledVersions();
    countRanOnceProbed();
}

QCoro::Task<> SessionRunner::reprobe(ProviderInstance instance) {
    if (!services_.launcher) co_return;
    auto probe = [launcher = services_.launcher, instance] {
        launcher->forgetAvailability(instance);
        return launcher->availability(instance);
    };
    auto guard = guardOwner(this);
    ProviderAvailability answer = co_await inBackground(probe);
    if (guard.gone()) co_return;
    setAvailability(instance, std::move(answer));
}

// Empty in three cases: never probed, probed but not usable, and usable with no version known.
std::optional<std::string> SessionRunner::agentVersion(const ProviderInstance& instance) const {
    const auto& all = availability.get();
    auto found = all.find(instance);
    if (found == all.end() || !found->second.usableCase()) return std::nullopt;
    return found->second.usableCase()->version;
}

void SessionRunner::count(const UsageWeek::Event& event) {
    if (auto counters = usage.lock()) counters->record(event);
}

void SessionRunner::countLaunch(const ProviderInstance& instance, bool resumed) {
    const std::optional<std::string> version = agentVersion(instance);
    const bool onMachine = instance.machine.has_value();
    count(resumed ? UsageWeek::Event::resumedSession(instance.provider, version, onMachine)
                  : UsageWeek::Event::newSession(instance.provider, version, onMachine));
}

// An agent taken over from the private server counts once its version here is known.
void SessionRunner::countRan(ProviderID provider) {
    if (const auto version = agentVersion(ProviderInstance{std::nullopt, provider})) {
        count(UsageWeek::Event::agentRan(provider, *version));
        return;
    }
    // No version yet, so the provider waits here and each setAvailability() tries it again through
    // countRanOnceProbed().
    ranBeforeProbe.insert(provider);
}

// Looks up the instance without a machine, so an answer from another computer does not release a
// waiting provider. erase() hands back the next iterator, which is why the loop steps forward
// itself only when an entry stays.
void SessionRunner::countRanOnceProbed() {
    for (auto it = ranBeforeProbe.begin(); it != ranBeforeProbe.end();) {
        if (const auto version = agentVersion(ProviderInstance{std::nullopt, *it})) {
            count(UsageWeek::Event::agentRan(*it, *version));
            it = ranBeforeProbe.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kestrow
