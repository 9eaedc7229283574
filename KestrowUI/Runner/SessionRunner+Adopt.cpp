#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"

namespace kestrow {

QCoro::Task<HostedSurvey> SessionRunner::adoptHostedSessions() {
    if (!services_.processes) co_return HostedSurvey::notHosting();
    auto adopt = [processes = services_.processes] { return processes->adoptHostedSessions(true); };
    auto guard = guardOwner(this);
    HostedSurvey survey = co_await inBackground(adopt);
    if (guard.gone()) co_return survey;
    co_await take(survey);
    if (guard.gone()) co_return survey;
    if (services_.processes->hostsInTmux() && survey.shortfall) {
        hostedShortfall.set(survey.shortfall);
        askAgainForHostedSessions();
    }
    co_return survey;
}

void SessionRunner::askAgainForHostedSessions() {
    if (!hostedRetry_.isFinished() || services_.clock == nullptr || !services_.processes) return;
    std::weak_ptr<SessionRunner> weak = weak_from_this();
    hostedRetry_ = UITask([this, weak](std::stop_token stop) { return hostedRetryLoop(weak, stop); }, "hosted retry");
}

QCoro::Task<> SessionRunner::take(HostedSurvey survey) {
    if (services_.processes && services_.processes->hostsInTmux() && !survey.shortfall) {
        hasSurveyedHosted.set(true);
    }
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
        const Execution& execution = adoption.execution;
        const SessionKey key = adoption.session.value_or(SessionKey::launch(execution.id, std::nullopt));
        if (auto known = runningRecord(key); known && !known->hasEnded()) continue;
        auto io = co_await fetchIO(execution.id);
        if (guard.gone()) co_return;
        Running made{key, execution, std::string(displayName(execution.provider)) + " session"};
        made.project = projectKey(execution.workingDirectory, key.machine());
        recordRunning(made, key, io);
        if (!execution.host.machine()) countRan(execution.provider);
    }
    co_await refreshSurvey();
}

QCoro::Task<> SessionRunner::hostedRetryLoop(std::weak_ptr<SessionRunner> weak, std::stop_token stop) {
    AwaitableClock* clock = services_.clock;
    std::int64_t attempt = 0;
    while (true) {
        std::vector<Duration> delays;
        {
            auto runner = weak.lock();
            if (!runner || stop.stop_requested() || runner->hostedRetryDelays.empty()) co_return;
            delays = runner->hostedRetryDelays;
        }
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
                auto hook = runner->onHostedSurveyed;
                hook();
            }
            co_return;
        }
        runner->hostedShortfall.set(survey.shortfall);
    }
}

}  // namespace kestrow
