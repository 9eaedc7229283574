#include "KestrowCore/Hosting/HostedLaunch.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/RemoteScript.h"

// What hosting on this computer asks of the machine side. Machines are hosted by the remote
// hosting, which connects them (filling `machines_`) and carries these out over their links;
// until a machine has a link, each answers as for a machine that is not connected.

namespace kestrow {

Execution ProcessManager::launchRemote(const LaunchSpec&, ProviderID provider, const ExecutionID&,
                                       const std::optional<SessionKey>&, const MachineID& machine, ExecutionRole) {
    throw KestrowError::launchFailed(provider, machine.rawValue() + " is not connected");
}

Stream<RemoteHostingEvent> ProcessManager::remoteEvents() {
    return remoteHub_->subscribe();
}

Execution ProcessManager::openRemoteView(const std::string&, const ProcessRef& process, ProviderID provider,
                                         const std::string&) {
    if (!process.machine()) {
        throw KestrowError::launchFailed(provider, "that process is on this computer");
    }
    throw KestrowError::launchFailed(provider, "its computer is not connected");
}

std::optional<std::string> ProcessManager::attachCommand(const ExecutionID& id) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end() || !found->second.execution.isLive()) {
        return std::nullopt;
    }
    const ExecutionHost& host = found->second.execution.host;
    if (host.machine()) {
        return std::nullopt;  // a machine's command needs its current link
    }
    return host.attachCommand();
}

std::optional<bool> ProcessManager::holdsSessionsInTmux(const MachineID&) const {
    return std::nullopt;
}

void ProcessManager::stopRemote(const ExecutionID& id, const MachineID& machine, StopMode) {
    Log::process.notice("{} can't be stopped: {} is not connected", id.text(), machine.rawValue());
}

void ProcessManager::clearRemote(const std::vector<ClearItem>& items, const MachineID& machine) {
    if (items.empty()) {
        return;
    }
    std::lock_guard lock(mutex_);
    auto record = machines_.find(machine);
    if (record == machines_.end()) {
        return;
    }
    for (const ClearItem& item : items) {
        if (item.endsSession && item.session) {
            record->second.pendingClears.insert_or_assign(*item.session, RemoteMachine::PendingClear{item.id, item.pid});
        }
    }
}

void ProcessManager::removeLaunchFolder(const std::string&, const MachineID&) {}

std::optional<TmuxNavigator> ProcessManager::personsNavigator(const MachineID&) {
    return std::nullopt;
}

std::optional<TmuxServer> ProcessManager::remoteServer(const MachineID&) {
    return std::nullopt;
}

void ProcessManager::moveRemoteShell(const std::string&, const SessionKey&, const MachineID&) {}

void ProcessManager::directSessionEnded(const ExecutionID& id, PseudoTerminal::Ending ending) {
    std::optional<Execution> ended;
    std::optional<MachineID> machine;
    std::string launchFolder;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.execution.isLive() || !found->second.direct) {
            return;
        }
        Entry& entry = found->second;
        // ssh ends with 255, or by a signal, when its connection goes: without the machine to ask
        // what became of the agent, the connection counts as lost.
        bool connectionEnded = ending.isSignalled() || ending.code() == 255;
        ExitStatus status = connectionEnded ? ExitStatus::connectionLost() : ExitStatus::exited(ending.code());
        if (entry.escalation) {
            entry.escalation->cancel();
            entry.escalation = nullptr;
        }
        entry.execution = entry.execution.ended(status);
        ended = entry.execution;
        machine = entry.direct->machine;
        launchFolder = entry.direct->launchFolder;
    }
    Log::process.info("{} on {} ended: {}", id.text(), machine->rawValue(), ended->exitStatus->description());
    postEnded(*ended);
    if (ended->exitStatus != ExitStatus::connectionLost()) {
        removeLaunchFolder(launchFolder, *machine);
    }
}

void ProcessManager::tellMirror(const MachineID&) {}

void ProcessManager::reattachForeignView(const ExecutionID&) {}

std::optional<ProcessManager::ViewerCommand> ProcessManager::remoteViewerCommand(const Entry&, const ExecutionID&) {
    return std::nullopt;
}

std::string ProcessManager::loginShell(const RemoteHostLink& link) {
    return link.loginShell.empty() ? "/bin/sh" : link.loginShell;
}

std::string ProcessManager::minimalEnvironment(const std::string& env, const std::string& sed,
                                               const std::string& defaults) {
    // Everything but the account's own basics goes; the defaults file is read with its
    // assignments exported; then the login shell ($0, given after the script) replaces the script.
    return "for v in $(" + RemoteQuoting::singleQuoted(env) + " | " + RemoteQuoting::singleQuoted(sed) +
           " -n 's/^\\([A-Za-z_][A-Za-z0-9_]*\\)=.*/\\1/p'); do case \"$v\" in "
           "HOME|USER|LOGNAME|SHELL|PATH|TERM|LANG|LC_ALL|LC_CTYPE) ;; *) unset \"$v\" 2>/dev/null ;; esac; done; "
           "if [ -r " +
           RemoteQuoting::singleQuoted(defaults) + " ]; then set -a; . " + RemoteQuoting::singleQuoted(defaults) +
           "; set +a; fi; exec \"$0\" \"$@\"";
}

}  // namespace kestrow
