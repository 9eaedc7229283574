#pragma once

#include "KestrowModel/SessionSummary.h"

namespace kestrow {

// What the session list's menus ask of a window's stops: whether a running session can be
// stopped from here, and the question before its stop. Main thread only.
class SessionStopping {
public:
    virtual ~SessionStopping() = default;

    virtual bool canStop(const SessionSummary& summary) const = 0;
    // Asks the person before the session's process is stopped.
    virtual void askToStop(const SessionSummary& summary) = 0;
};

}  // namespace kestrow
