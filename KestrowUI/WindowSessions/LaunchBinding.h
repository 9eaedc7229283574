#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <set>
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
                  std::shared_ptr<SessionRunner> runner, std::shared_ptr<SessionStore> store);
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

private:
    void nameStarted(const SessionKey& key, const std::optional<SessionRunner::Running>& record);
    // Holds the binding only between its waits, so that it never outlives the window's model.
    static QCoro::Task<> bind(std::weak_ptr<LaunchBinding> weak, SessionKey launchKey, std::vector<SessionKey> threads);

    const std::shared_ptr<WindowSessions> sessions_;
    const std::shared_ptr<OpenSessions> openSessions_;
    const std::shared_ptr<SessionRunner> runner_;
    const std::shared_ptr<SessionStore> store_;
    // Launch keys whose binding is under way.
    std::set<SessionKey> binding_;
};

}  // namespace kestrow
