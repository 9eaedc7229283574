/*
 * Takes back the sessions a tmux server still holds from before and records them as running. A
 * first pass in the background streams each agent to the main thread as it is held, and the
 * finished survey then goes through take, which adds the shells and the agents not yet recorded.
 * Both routes ask claimsAdoption first, so one execution is recorded once. A survey with a
 * shortfall starts a retry loop that asks again, with growing attempt numbers, until a complete
 * survey arrives or the runner goes.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Common/SessionStatusWording.h"

namespace kestrow {

void SessionRunner::expectHostedAdoption() {
    // Also while start-up's probe of the server has not answered: the windows come first.
    if (services_.processes && services_.processes->mayHostInTmux()) hostedAdoptionPending.set(true);
}

void SessionRunner::takeBackFirst(std::vector<ExecutionID> order) {
    // The first ID is read before the move below empties the list; an empty list has no front and
    // gives no hint.
    if (services_.processes && !order.empty()) services_.processes->expectInFront(order.front());
    adoptFirst = std::move(order);
}

QCoro::Task<HostedSurvey> SessionRunner::adoptHostedSessions() {
    if (!services_.processes) co_return HostedSurvey::notHosting();
    // Each agent reaches the main thread with its input and output as soon as it is held, so its
    // tab and view come while the pass goes on with the others. Those held while the main thread
    // was busy come together, and the views render once for them.
    auto [adoptions, held] = Stream<HostedSurvey::Adoption>::make();
    // Assigning a new owner destroys the one of an earlier pass, to which that pass's bridge was
    // bound.
    adoptionOwner_ = std::make_unique<QObject>();
    // Weak, so that a batch arriving after the runner has gone is dropped instead of keeping the
    // runner alive.
    const std::weak_ptr<SessionRunner> weak = weak_from_this();
    using Prepared = std::pair<HostedSurvey::Adoption, std::shared_ptr<ExecutionIO>>;
    bridgeStreamInBatches<HostedSurvey::Adoption, Prepared>(
        adoptionOwner_.get(), std::move(adoptions),
        [processes = services_.processes](HostedSurvey::Adoption adoption) {
            auto io = processes->io(adoption.execution.id);
            return Prepared{std::move(adoption), std::move(io)};
        },
        [weak](std::vector<Prepared> batch) {
            const auto runner = weak.lock();
            if (!runner) return;
            for (Prepared& prepared : batch) {
                const HostedSurvey::Adoption& adoption = prepared.first;
                // An adoption that names no session gets a key made from its execution ID. take
                // builds the key in the same way, so both routes agree on it.
                const SessionKey key = adoption.session.value_or(SessionKey::launch(adoption.execution.id, std::nullopt));
                if (runner->claimsAdoption(adoption, key)) runner->takeAdopted(adoption, key, std::move(prepared.second));
            }
        });
    auto adopt = [processes = services_.processes, first = adoptFirst, held = std::move(held)] {
        auto agentHeld = [&held](const HostedSurvey::Adoption& adoption) {
            // Only agents are streamed early; shells wait for the finished survey, where take
            // hands them over together.
            if (adoption.execution.role == ExecutionRole::agent) held.yield(adoption);
        };
        HostedSurvey survey = processes->adoptHostedSessions(true, first, agentHeld);
        // Closes the stream once no more agents can come, so that its reader can end.
        held.finish();
        return survey;
    };
    auto guard = guardOwner(this);
    adoptionStop_ = std::stop_source();
    HostedSurvey survey;
    try {
        survey = co_await inBackground(adoptionStop_.get_token(), adopt);
    } catch (const CancellationError&) {
        co_return HostedSurvey::notHosting();
    }
    // The guard comes first because adoptionStop_ is a member and must not be read once the runner
    // is gone. A pass that was stopped returns its survey without recording it.
    if (guard.gone() || adoptionStop_.stop_requested()) co_return survey;
    co_await take(survey);
    if (guard.gone()) co_return survey;
    // Read before the flag is cleared, as it decides below whether windows were waiting for this
    // pass.
    const bool wasPending = hostedAdoptionPending.get();
    hostedAdoptionPending.set(false);
    startSurveys();
    // With a shortfall the waiting tabs are not told yet: the retry loop calls the hook when a
    // survey comes without one.
    if (services_.processes->hostsInTmux() && survey.shortfall) {
        hostedShortfall.set(survey.shortfall);
        askAgainForHostedSessions();
    } else if (wasPending && onHostedSurveyed) {
        // The windows came first: their tabs of this computer stop waiting for the server.
        auto hook = onHostedSurveyed;
        hook();
    }
    co_return survey;
}

void SessionRunner::askAgainForHostedSessions() {
    // At most one loop runs at a time, and without a clock to wait on there is none.
    if (!hostedRetry_.isFinished() || services_.clock == nullptr || !services_.processes) return;
    std::weak_ptr<SessionRunner> weak = weak_from_this();
    hostedRetry_ = UITask([this, weak](std::stop_token stop) { return hostedRetryLoop(weak, stop); }, "hosted retry");
}

QCoro::Task<> SessionRunner::take(HostedSurvey survey) {
    // Set only by a survey without a shortfall, so a partial answer does not pass for a full one.
    if (services_.processes && services_.processes->hostsInTmux() && !survey.shortfall) {
        hasSurveyedHosted.set(true);
    }
    // All IDs are noted before the first wait, those of unread executions too, so that code
    // running meanwhile already knows them as found on the server.
    for (const auto& adoption : survey.adopted) foundOnServer.insert(adoption.execution.id);
    for (const auto& shell : survey.shells) foundOnServer.insert(shell.execution.id);
    for (const auto& id : survey.unread) foundOnServer.insert(id);
    auto guard = guardOwner(this);
    if (!survey.shells.empty()) {
        co_await shells.adopt(survey.shells);
        if (guard.gone()) co_return;
    }
    if (survey.adopted.empty()) co_return;

    for (const auto& adoption : survey.adopted) {
        const SessionKey key = adoption.session.value_or(SessionKey::launch(adoption.execution.id, std::nullopt));
        // Claimed before the wait for the input and output. If the claim came after it, a streamed
        // batch could record the same execution in between.
        if (!claimsAdoption(adoption, key)) continue;
        auto io = co_await fetchIO(adoption.execution.id);
        if (guard.gone()) co_return;
        takeAdopted(adoption, key, std::move(io));
    }
    Log::ui.info("took back {} hosted sessions", survey.adopted.size());
    co_await refreshSurvey();
}

// Says whether the caller may record this execution, and marks it as taken if so. When the stream
// has delivered an agent, the same agent in the finished survey gets false here and is skipped.
bool SessionRunner::claimsAdoption(const HostedSurvey::Adoption& adoption, const SessionKey& key) {
    if (adoptionsTaken_.contains(adoption.execution.id)) return false;
    // A live record under the key wins, and the execution is then not marked as taken, so a later
    // survey may offer it again. A record that has ended does not stand in the way.
    if (auto known = runningRecord(key); known && !known->hasEnded()) return false;
    adoptionsTaken_.insert(adoption.execution.id);
    return true;
}

void SessionRunner::takeAdopted(const HostedSurvey::Adoption& adoption, const SessionKey& key,
                                std::shared_ptr<ExecutionIO> io) {
    const Execution& execution = adoption.execution;
    // Known as found on the server before it is recorded, so that the windows tell it from a launch.
    foundOnServer.insert(execution.id);
    Running made{key, execution, SessionWording::unwrittenName(execution.provider)};
    made.project = projectKey(execution.workingDirectory, key.machine());
    recordRunning(made, key, std::move(io));
    if (adoption.stopUnderWay) followResumedStop(made);
    // Only executions on this computer count here; one whose host names a machine is left out.
    if (!execution.host.machine()) countRan(execution.provider);
}

// Holds the runner strongly only between waits, so that the loop does not keep it alive while it
// sleeps or surveys. After each wait it locks the weak pointer again and ends if the runner is
// gone or a stop was requested.
QCoro::Task<> SessionRunner::hostedRetryLoop(std::weak_ptr<SessionRunner> weak, std::stop_token stop) {
    AwaitableClock* clock = services_.clock;
    std::int64_t attempt = 0;
    while (true) {
        std::vector<Duration> delays;
        {
            auto runner = weak.lock();
            if (!runner || stop.stop_requested() || runner->hostedRetryDelays.empty()) co_return;
            // Copied, because the runner may be gone before the delay is picked.
            delays = runner->hostedRetryDelays;
        }
        // Past the end of the list the last delay repeats: with three delays, attempts 0, 1 and 2
        // use one each, and attempt 3 uses the third again.
        const Duration wait = delays[std::min<std::size_t>(static_cast<std::size_t>(attempt), delays.size() - 1)];
        try {
            co_await clock->sleep(wait, stop);
        } catch (const CancellationError&) {
        }
        ++attempt;
        auto runner = weak.lock();
        if (!runner || stop.stop_requested()) co_return;
        auto adopt = [processes = runner->services_.processes] { return processes->adoptHostedSessions(false); };
        runner.reset();
        HostedSurvey survey = co_await inBackground(adopt);
        runner = weak.lock();
        if (!runner || stop.stop_requested()) co_return;
        if (!survey.shortfall) {
            co_await runner->take(survey);
            runner->hostedShortfall.set(std::nullopt);
            Log::process.info("this computer's tmux server was read on the {} survey after the launch's", attempt);
            if (runner->onHostedSurveyed) {
                // The call goes through a copy, which stays intact if the hook replaces the member
                // while it runs.
                auto hook = runner->onHostedSurveyed;
                hook();
            }
            co_return;
        }
        runner->hostedShortfall.set(survey.shortfall);
    }
}

}  // namespace kestrow
