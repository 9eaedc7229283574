#pragma once

#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"

namespace kestrow {

// What the session list's open rows read of one window's tabs and ask them to do; the window's
// sessions answer. Main thread only.
class SessionTabs {
public:
    virtual ~SessionTabs() = default;

    // Whether the session is in front of this window, or of another one.
    virtual bool holds(const SessionKey& key) const = 0;
    virtual bool isHeldElsewhere(const SessionKey& key) const = 0;

    // Closes the tab (a tab that must stay is only put away).
    virtual void close(const SessionSummary& tab) = 0;
    // The close-or-stop button of a tab: stops a running session (asking first where the window
    // does), else closes its tab.
    virtual void closeOrStop(const SessionSummary& tab) = 0;
    // Closes the other tabs that may be closed, keeping `kept`.
    virtual void closeOtherSessions(const SessionSummary& kept) = 0;
    // A tab dropped onto an open row: `key` takes the place of `target`, and the window's order
    // is written.
    virtual void moveTab(const SessionKey& key, const SessionKey& target) = 0;
};

}  // namespace kestrow
