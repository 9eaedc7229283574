#pragma once

#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/KeyboardAsk.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Machines/RemoteSessionWording.h"
#include "KestrowUI/Shells/ShellClosing.h"

#include <functional>
#include <optional>
#include <string>

namespace kestrow {

class SessionShells;

// What the shells pane beside the front session needs of its window: the shells themselves,
// where the pane stands and how much room it takes, which shell should have the keyboard, the
// question before busy shells close, and the pane's buttons. The window's shells model answers.
// Main thread only.
class ShellsHost {
public:
    // The narrowest the pane stands beside the session.
    static constexpr double besideWidth = 280;

    virtual ~ShellsHost() = default;

    // The shells of every window; none in a window without a runner.
    virtual SessionShells* shells() const = 0;
    virtual std::optional<SessionSummary> frontSession() const = 0;
    // How a shell's terminal opens a clicked path, and what a drop of this computer's files
    // onto it does instead of typing them (none accepts the drop).
    virtual std::function<bool(const std::string&)> shellLinkOpener(const ExecutionID&) { return nullptr; }
    virtual std::function<void()> shellDropRefusal(const ExecutionID&) { return nullptr; }
    // The cover over a shell whose computer is out of reach, as over the agent's terminal beside
    // it; none while nothing stands in its way. Its button asks the shell's computer to connect.
    virtual std::optional<RemoteSessionWording::Overlay> shellOverlay(const ExecutionID&) const { return std::nullopt; }
    // The badge of the computer a shell runs on, whose icon the cover shows; none for this one.
    virtual std::optional<MachineBadge> shellMachineBadge(const ExecutionID&) const { return std::nullopt; }
    virtual void connectShellMachine(const ExecutionID&) {}
    // The person has seen the cover saying typing may not have reached the shell's computer.
    virtual void acknowledgeShellInput(const ExecutionID&) {}
    // The session whose shells the pane shows, and whether it shows them.
    virtual std::optional<SessionKey> frontShellOwner() const = 0;
    virtual bool showsShells() const = 0;

    virtual WorkspaceFiles::Placement placement() const = 0;
    virtual void setShellPlacement(WorkspaceFiles::Placement placement) = 0;
    // The pane's share of the room, and the person's drag of the divider (saved with the window).
    virtual double fraction() const = 0;
    virtual void dragShellFraction(double fraction) = 0;

    // The shell the keyboard should go to with the person's act that asked for it, and the
    // report that the request was handed on.
    virtual std::optional<KeyboardAsk<ExecutionID>> focusAsked() const = 0;
    virtual void shellTookFocus(const ExecutionID& shell) = 0;

    virtual void focusShell(const ExecutionID& shell) = 0;
    virtual void closeShell(const ExecutionID& shell) = 0;
    // A new shell beside the front session.
    virtual void newShell() = 0;
    virtual void hideShells() = 0;

    // The question asked before busy shells close, and its two answers.
    virtual std::optional<ShellClosing> closingQuestion() const = 0;
    virtual void confirmClosingShells() = 0;
    virtual void cancelClosingShells() = 0;
};

}  // namespace kestrow
