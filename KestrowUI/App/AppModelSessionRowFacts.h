#pragma once

#include "KestrowUI/Sessions/SessionRowFacts.h"

namespace kestrow {

class AppModel;

// What a session's row reads of one window, for its session list and its switcher alike: the
// runner's live facts as the window sees them, its computers' badges and wording, and its user
// projects. Lives with the window's model. Main thread only.
class AppModelSessionRowFacts final : public SessionRowFacts {
public:
    explicit AppModelSessionRowFacts(const AppModel& model) : model_(model) {}

    // The key the session runs under in this application; none when it does not run here.
    std::optional<SessionKey> runningKey(const SessionSummary& session) const;

    bool hasRunner() const override;
    bool isRunning(const SessionSummary& session) const override;
    std::optional<ActivityReport> activity(const SessionSummary& session) const override;
    bool hasUnreadTurn(const SessionSummary& session) const override;
    bool isStopping(const SessionSummary& session) const override;
    bool isRunningElsewhere(const SessionSummary& session) const override;
    bool isRunningStateUnknown(const SessionSummary& session) const override;
    std::optional<MachineBadge> machineBadge(const std::optional<MachineID>& machine) const override;
    std::string rowHelp(const SessionSummary& session) const override;
    std::vector<std::string> projectNames(const SessionSummary& session) const override;

private:
    const AppModel& model_;
};

}  // namespace kestrow
