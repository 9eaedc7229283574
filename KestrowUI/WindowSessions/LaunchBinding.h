#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

namespace kestrow {

class OpenSessions;
class WindowSessions;

// A tab started before its program named its conversation stands under its launch key. Once the
// program writes exactly one conversation the store knows, the store moves the launch's records
// to that conversation's key and the tab takes it. Made by the window's model; main thread only.
class LaunchBinding final : public std::enable_shared_from_this<LaunchBinding> {
public:
    LaunchBinding(std::shared_ptr<WindowSessions> sessions, std::shared_ptr<OpenSessions> openSessions,
                  std::shared_ptr<SessionRunner> runner, std::shared_ptr<SessionStore> store,
                  std::shared_ptr<AwaitableClock> timers);
    ~LaunchBinding();
    LaunchBinding(const LaunchBinding&) = delete;
    LaunchBinding& operator=(const LaunchBinding&) = delete;

    // Set once by the window's model: what the launch chose that its conversation takes over.
    std::function<void(const SessionKey& launch, const SessionKey& conversation)> carryOver =
        [](const SessionKey&, const SessionKey&) {};

    // Starts a binding for each launched tab whose live program writes conversations of its own
    // agent, unless one is under way for it. A launched tab that says its agent is starting is
    // named as its agent's new session once the agent is up or has ended.
    void bindLaunchedTabs();
    // Only the naming of bindLaunchedTabs, for an end: a binding started then could miss the
    // conversation the store lists a moment later, and hold off the binding that would find it.
    void nameStartedTabs();
    // No binding is under way.
    bool isSettled() const { return binding_.empty(); }
    // The tabs of conversations still titled as their launch titled them ("New Claude Code
    // session") take the store's summary once it has one, also when the list does not show the
    // session: the store keeps a session whose agent saved nothing without listing it, and its
    // tab is to have the store's name now as after a restart. One read at a time; one asked for
    // during it reads again after it.
    void takeStoredSummaries();
    // A session's program ended: what its agent wrote last reaches the store a moment later, and
    // no list shows it when it saved nothing, so the stored summaries are read again a few times.
    void takeStoredSummariesAfterAnEnd();

private:
    void nameStarted(const SessionKey& key, const std::optional<SessionRunner::Running>& record);
    // Holds the binding only between its waits, so that it never outlives the window's model.
    static QCoro::Task<> bind(std::weak_ptr<LaunchBinding> weak, SessionKey launchKey, std::vector<SessionKey> threads);
    std::vector<SessionKey> provisionalTabs() const;
    bool isProvisional(const SessionSummary& tab) const;
    static QCoro::Task<> readStored(std::weak_ptr<LaunchBinding> weak, std::vector<SessionKey> keys);
    static QCoro::Task<> readAfterAnEnd(std::weak_ptr<LaunchBinding> weak, std::stop_token stop);

    const std::shared_ptr<WindowSessions> sessions_;
    const std::shared_ptr<OpenSessions> openSessions_;
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<SessionStore> store_;
    const std::shared_ptr<AwaitableClock> timers_;
    // Launch keys whose binding is under way.
    std::set<SessionKey> binding_;
    // A read of provisional tabs' summaries is under way, and the keys to read after it.
    bool readingStored_ = false;
    std::optional<std::vector<SessionKey>> readNext_;
    // Stops the reads after the latest end: a later end starts its own, and the binding's end
    // wakes their wait.
    std::stop_source afterAnEnd_;
};

}  // namespace kestrow
