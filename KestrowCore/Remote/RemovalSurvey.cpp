#include "KestrowCore/Remote/RemovalSurvey.h"

#include "KestrowCore/Tmux/TmuxServer.h"

#include <algorithm>

namespace kestrow {

namespace scripts = RemoteHostingScripts;

bool RemovalSurvey::reached() const {
    if (!answer || answer->isAnotherMachine) return false;
    return !std::holds_alternative<scripts::RemovalAnswer::Unreadable>(answer->server);
}

std::vector<SessionKey> RemovalSurvey::heldSessions(const MachineID& machine) const {
    std::vector<SessionKey> keys;
    if (!answer || answer->isAnotherMachine) return keys;
    for (const scripts::RemovalAnswer::Pane& pane : answer->agents()) {
        std::optional<SessionKey> key = pane.key ? SessionKey::fromRawValue(*pane.key) : std::nullopt;
        if (!key) {
            const auto execution = TmuxServer::execution(pane.session);
            if (!execution) continue;
            key = SessionKey::launch(*execution, std::nullopt);
        }
        const SessionKey there = key->qualified(machine);
        if (std::find(keys.begin(), keys.end(), there) == keys.end()) keys.push_back(there);
    }
    return keys;
}

std::vector<std::string> RemovalSurvey::busyShells() const {
    std::vector<std::string> programs;
    if (!answer) return programs;
    for (const scripts::RemovalAnswer::Front& front : answer->fronts) programs.push_back(front.program);
    return programs;
}

std::vector<SessionKey> RemovalSurvey::withHeldSessions(std::vector<SessionKey> running, const MachineID& machine) const {
    for (const SessionKey& key : heldSessions(machine)) {
        if (std::find(running.begin(), running.end(), key) == running.end()) running.push_back(key);
    }
    return running;
}

}  // namespace kestrow
