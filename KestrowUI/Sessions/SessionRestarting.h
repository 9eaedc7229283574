#pragma once

#include "KestrowModel/SessionSummary.h"

#include <optional>
#include <string>

namespace kestrow {

// What the session list's menus ask of a window's restarts. Main thread only.
class SessionRestarting {
public:
    virtual ~SessionRestarting() = default;

    virtual bool canRestart(const SessionSummary& summary) const = 0;
    // Why an ended program cannot be restarted; none when it can or when nothing ended.
    virtual std::optional<std::string> restartRefusal(const SessionSummary& summary) const = 0;
    virtual void restart(const SessionSummary& summary) = 0;
};

}  // namespace kestrow
