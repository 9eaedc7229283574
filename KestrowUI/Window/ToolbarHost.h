#pragma once

namespace kestrow {

// What the window's toolbar reads of its window to draw its buttons (what they do, the window
// wires). The window's model answers. Main thread only.
class ToolbarHost {
public:
    virtual ~ToolbarHost() = default;

    virtual bool hasFrontSession() const = 0;
    virtual bool canToggleShells() const = 0;
    virtual bool isShowingOverview() const = 0;
    // The overview shows because the person asked for it.
    virtual bool overviewAsked() const = 0;
    virtual bool canLeaveOverview() const = 0;
    virtual bool hasOpenSessions() const = 0;
    virtual bool hasRunner() const = 0;
};

}  // namespace kestrow
