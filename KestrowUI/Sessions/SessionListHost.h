#pragma once

#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Sessions/SessionStatusWording.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

// What the sidebar's views read of their window and ask it to do: the live facts of the
// session runner, the machines' badges, the list selection, and the session operations. The
// window's model answers; a window without a runner keeps the defaults (nothing runs). Main
// thread only.
class SessionListHost {
public:
    virtual ~SessionListHost() = default;

    // Live facts.
    virtual bool hasRunner() const { return false; }
    virtual bool isRunning(const SessionSummary&) const { return false; }
    virtual std::optional<ActivityReport> activity(const SessionSummary&) const { return std::nullopt; }
    virtual bool hasUnreadTurn(const SessionSummary&) const { return false; }
    virtual bool isRunningElsewhere(const SessionSummary&) const { return false; }
    virtual bool isRunningStateUnknown(const SessionSummary&) const { return false; }
    virtual std::optional<MachineBadge> machineBadge(const std::optional<MachineID>&) const { return std::nullopt; }
    // Whether rows and actions of the machine show (always for this computer).
    virtual bool showsMachine(const std::optional<MachineID>& machine) const { return !machine; }
    virtual std::string rowHelp(const SessionSummary& session) const { return SessionWording::rowHelp(session); }
    virtual std::vector<std::string> projectNames(const SessionSummary&) const { return {}; }

    // Why a session cannot do something now; none when it can.
    virtual std::optional<std::string> resumeBlockedReason(const SessionSummary&) const { return std::nullopt; }
    virtual std::optional<std::string> newSessionBlockedReason(const ProjectRef&) const { return std::nullopt; }
    virtual bool canStop(const SessionSummary&) const { return false; }
    virtual bool canRestart(const SessionSummary&) const { return false; }
    virtual std::optional<std::string> attachCommand(const SessionSummary&) const { return std::nullopt; }

    // The selection of the folder list, and the selected sessions in the order they are drawn.
    virtual std::set<SessionKey> listSelection() const = 0;
    virtual void setListSelection(std::set<SessionKey> keys) = 0;
    virtual std::vector<SessionSummary> selectedSessions() const = 0;

    // Operations.
    virtual void revealByClick(const SessionSummary&) {}
    virtual void openAndResume(const SessionSummary&) {}
    virtual void beginRename(const SessionSummary&) {}
    virtual void rename(const SessionSummary&, const std::optional<std::string>&) {}
    virtual void setPinned(bool, const std::vector<SessionSummary>&) {}
    virtual void archive(const std::vector<SessionSummary>&, const std::optional<std::string>& groupName) = 0;
    virtual void unarchive(const std::vector<SessionSummary>&, const std::optional<std::string>& groupName) = 0;
    virtual void resume(const SessionSummary&) {}
    virtual void restart(const SessionSummary&) {}
    virtual void askToStop(const SessionSummary&) {}
    virtual void openInNewWindow(const SessionSummary&) {}
    virtual void showNewSession(const ProjectRef&) {}
    virtual void locateFolder(const SessionSummary&) {}
    virtual void copyText(const std::string&) {}
    virtual void showInFiles(const std::filesystem::path&) {}
};

}  // namespace kestrow
