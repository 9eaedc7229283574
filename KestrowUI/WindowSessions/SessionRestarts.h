#pragma once

#include "KestrowModel/ProviderInstance.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/SessionRestarting.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class SessionResumes;
class StartingSessions;

// Restarting the window's sessions: stops the live process and runs the same conversation again
// in the same folder and tab (or a new session of the agent when there is no conversation to
// resume); a session whose program ended here is resumed. The restarted session shows as
// starting until the restart ends. Failures reach the runner's launch-failure alert. Made by the
// window's model, whose window a restart reaches only while it lives. Main thread only.
class SessionRestarts final : public SessionRestarting, public std::enable_shared_from_this<SessionRestarts> {
public:
    // What a restart tells its window.
    struct Window {
        // The tab of the old keys shows the session that runs now.
        std::function<void(const std::vector<SessionKey>&, const SessionSummary&)> replaceTab =
            [](const std::vector<SessionKey>&, const SessionSummary&) {};
        // The restarted session opens in front, its terminal asked for under the act.
        std::function<void(const SessionSummary&, KeyboardOwner::Act)> open = [](const SessionSummary&, KeyboardOwner::Act) {};
        // What a new session shows before the store knows it.
        std::function<SessionSummary(const SessionKey&, const std::filesystem::path&, const ProviderInstance&)> provisional =
            [](const SessionKey& key, const std::filesystem::path&, const ProviderInstance&) { return SessionSummary{key}; };
    };

    // Without a runner nothing restarts.
    SessionRestarts(std::shared_ptr<SessionRunner> runner, std::shared_ptr<SessionStore> store,
                    std::shared_ptr<AwaitableClock> timers, std::shared_ptr<StartingSessions> starting,
                    std::shared_ptr<SessionResumes> resumes);
    SessionRestarts(const SessionRestarts&) = delete;
    SessionRestarts& operator=(const SessionRestarts&) = delete;

    // Set once by the window's model.
    Window window;

    bool isRestarting(const SessionSummary& summary) const;
    bool canRestart(const SessionSummary& summary) const override;
    // Why a session whose program ended here cannot be restarted (its conversation cannot be
    // resumed); none when it can, or when nothing of it ended here.
    std::optional<std::string> restartRefusal(const SessionSummary& summary) const override;
    // The terminal of the restarted session is asked for under the press made now.
    void restart(const SessionSummary& summary) override;

private:
    class Hold;
    static QCoro::Task<> run(std::shared_ptr<SessionRestarts> self, SessionSummary summary,
                             SessionRunner::Running running, std::shared_ptr<Hold> hold, KeyboardOwner::Act act);

    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<SessionStore> store_;
    const std::shared_ptr<AwaitableClock> timers_;
    const std::shared_ptr<StartingSessions> starting_;
    const std::shared_ptr<SessionResumes> resumes_;
};

}  // namespace kestrow
