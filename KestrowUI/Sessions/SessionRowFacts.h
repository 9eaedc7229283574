#pragma once

#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Machines/MachineBadge.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// What a session's row reads of its window beside the session itself: the session runner's live
// facts, the badge of its computer, its tooltip and the user projects it is in. The session list
// and the switcher read the same facts from the same window, so one row draws alike in both. A
// window without a runner keeps the defaults (nothing runs). Main thread only.
class SessionRowFacts {
public:
    virtual ~SessionRowFacts() = default;

    virtual bool hasRunner() const { return false; }
    virtual bool isRunning(const SessionSummary&) const { return false; }
    virtual std::optional<ActivityReport> activity(const SessionSummary&) const { return std::nullopt; }
    virtual bool hasUnreadTurn(const SessionSummary&) const { return false; }
    // Its stop was asked and its program has not ended yet.
    virtual bool isStopping(const SessionSummary&) const { return false; }
    virtual bool isRunningElsewhere(const SessionSummary&) const { return false; }
    virtual bool isRunningStateUnknown(const SessionSummary&) const { return false; }
    virtual std::optional<MachineBadge> machineBadge(const std::optional<MachineID>&) const { return std::nullopt; }
    virtual std::string rowHelp(const SessionSummary& session) const { return SessionWording::rowHelp(session); }
    virtual std::vector<std::string> projectNames(const SessionSummary&) const { return {}; }
};

}  // namespace kestrow
