/*
 * Finds the tmux pane behind an execution, then reads its screen, sends it input or re-labels its
 * shell. ownPane looks the entry up under mutex_, copies out what it needs and asks tmux for the
 * pane after the lock is released, so a slow tmux does not hold up other users of entries_. An
 * execution without a usable pane gives nullopt or false, and moveShell leaves what it does not
 * own alone.
 */
#include "KestrowCore/Hosting/ProcessManager.h"

namespace kestrow {

std::optional<ProcessManager::OwnPane> ProcessManager::ownPane(const ExecutionID& id) {
    std::string session;
    std::optional<std::int32_t> pid;
    std::optional<MachineID> machine;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || !found->second.hosted) {
            return std::nullopt;
        }
        const Entry& entry = found->second;
        const auto& process = entry.execution.process;
        session = entry.hosted->session;
        if (entry.hosted->isOwn()) {
            if (!hosting() || (process && !process->isLocal())) {
                return std::nullopt;
            }
        } else if (auto remote = std::get_if<Hosted::Remote>(&entry.hosted->kind)) {
            // A remote session needs a known process on the session's own machine. An own local
            // session may still lack a process; paneID then gets the session name with no pid.
            if (!process || process->machine() != remote->machine) {
                return std::nullopt;
            }
            machine = remote->machine;
        } else {
            return std::nullopt;
        }
        if (process) {
            pid = process->pid();
        }
    }
    std::optional<TmuxServer> server = machine ? remoteServer(*machine) : hosting();
    if (!server) {
        return std::nullopt;
    }
    auto pane = server->paneID(session, pid);
    if (!pane) {
        return std::nullopt;
    }
    return OwnPane{*server, *pane};
}

std::optional<std::string> ProcessManager::screen(const ExecutionID& id) {
    auto pane = ownPane(id);
    // No isDead check here, unlike in press, typeLiterally and paste: a dead pane may still be
    // read, but it takes no input.
    return pane ? pane->server.capture(pane->pane.id) : std::nullopt;
}

bool ProcessManager::press(const std::vector<TerminalKey>& keys, const ExecutionID& id) {
    auto pane = ownPane(id);
    return pane && !pane->pane.isDead && pane->server.sendKeys(keys, pane->pane.id);
}

bool ProcessManager::typeLiterally(const std::string& text, const ExecutionID& id) {
    auto pane = ownPane(id);
    return pane && !pane->pane.isDead && pane->server.sendLiterally(text, pane->pane.id);
}

bool ProcessManager::paste(const std::string& text, const ExecutionID& id) {
    auto pane = ownPane(id);
    return pane && !pane->pane.isDead && pane->server.paste(text, pane->pane.id);
}

void ProcessManager::moveShell(const ExecutionID& id, const SessionKey& key) {
    std::string session;
    std::optional<MachineID> machine;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(id);
        if (found == entries_.end() || found->second.execution.role != ExecutionRole::shell || !found->second.hosted) {
            return;
        }
        const Hosted& hosted = *found->second.hosted;
        session = hosted.session;
        if (auto remote = std::get_if<Hosted::Remote>(&hosted.kind)) {
            machine = remote->machine;
        } else if (!hosted.isOwn()) {
            return;
        }
    }
    if (machine) {
        moveRemoteShell(session, key, *machine);
    } else if (hosting()) {
        // The same name that sessionMetadata uses at launch, so a later reader of the tmux session
        // finds the new key in place of the old.
        hosting()->setMetadata("KESTROW_SESSION_KEY", key.rawValue(), session);
    }
}

}  // namespace kestrow
