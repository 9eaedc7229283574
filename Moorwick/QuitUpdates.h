#pragma once

#include "Moorwick/QuitGuard.h"

#include <memory>

namespace kestrow {

class AppUpdates;
class UsageQuestion;

// What the quit guard asks of the updater, its usage counters and the usage question: whether a
// quit is the relaunch an update announced, that the quit goes ahead, and that a quit is being
// asked (a question not yet shown then waits). Holds them weakly; main thread.
class QuitUpdates final : public QuitGuard::Updates, public QuitGuard::UsageQuestion {
public:
    QuitUpdates(std::weak_ptr<AppUpdates> updates, std::weak_ptr<kestrow::UsageQuestion> question);

    bool takeRelaunch(Date now) override;
    void quitting() override;
    void setHeldForQuit(bool held) override;

private:
    std::weak_ptr<AppUpdates> updates_;
    std::weak_ptr<kestrow::UsageQuestion> question_;
};

}  // namespace kestrow
