#include "KestrowCore/Hosting/ProcessManager.h"

#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Tunables/RemoteHostingTunables.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/RemoteScript.h"

#include <vector>

// Shells on a machine: the login shell they run, the wrapper that starts it with a minimal
// environment, the program in front of one, and moves of a held shell to another session, which
// wait for the next connect while the machine is away.

namespace kestrow {

namespace scripts = RemoteHostingScripts;
namespace tunables = RemoteHostingTunables;

namespace {

// The names the wrapper keeps; "LC_*" is a pattern.
constexpr std::string_view keptNames =
    "HOME|USER|LOGNAME|SHELL|LANG|LC_*|TERM|COLORTERM|TERM_PROGRAM|TERM_PROGRAM_VERSION|MOORWICK|XDG_RUNTIME_DIR";

}  // namespace

namespace {

bool isShellPath(const std::string& path) { return path.size() > 1 && path.front() == '/'; }

}  // namespace

// The login environment's SHELL, else the shell the connect found for the account.
std::string ProcessManager::loginShell(const RemoteHostLink& link) {
    if (auto shell = link.environment.find("SHELL"); shell != link.environment.end() && isShellPath(shell->second)) {
        return shell->second;
    }
    return isShellPath(link.loginShell) ? link.loginShell : "/bin/sh";
}

std::optional<std::string> ProcessManager::shellProgram(const MachineID& machine) const {
    std::lock_guard lock(mutex_);
    auto record = machines_.find(machine);
    if (record == machines_.end()) return std::nullopt;
    const auto& link = record->second.link ? record->second.link : record->second.lastLink;
    if (!link) return std::nullopt;
    return loginShell(*link);
}

std::string ProcessManager::minimalEnvironment(const std::string& env, const std::string& sed,
                                               const std::string& defaults) {
    // Only a plain absolute PATH of the defaults file is taken, and the file is read, never run:
    // the last "PATH=" line wins, else the system's own, else the basic one.
    const std::string d = RemoteQuoting::singleQuoted(defaults);
    const std::vector<std::string> lines{
        "ks_path=",
        "if [ -r " + d + " ]; then",
        "  while IFS= read -r ks_l || [ -n \"$ks_l\" ]; do",
        "    case $ks_l in PATH=*) ks_path=${ks_l#PATH=} ;; esac",
        "  done <" + d,
        "fi",
        "case $ks_path in",
        "  \\\"*\\\") ks_path=${ks_path#\\\"}; ks_path=${ks_path%\\\"} ;;",
        "  \\'*\\') ks_path=${ks_path#\\'}; ks_path=${ks_path%\\'} ;;",
        "esac",
        "case $ks_path in",
        "  /*) ;;",
        "  *) ks_path= ;;",
        "esac",
        "case $ks_path in",
        "  *[!A-Za-z0-9_./:+@%,-]*) ks_path= ;;",
        "esac",
        "[ -n \"$ks_path\" ] || ks_path=$(getconf PATH 2>/dev/null)",
        "case $ks_path in /*) ;; *) ks_path=/usr/bin:/bin ;; esac",
        "for ks_v in $(" + RemoteQuoting::singleQuoted(env) + " | " + RemoteQuoting::singleQuoted(sed) +
            " -n 's/^\\([A-Za-z_][A-Za-z0-9_]*\\)=.*/\\1/p'); do",
        "  case $ks_v in",
        "    " + std::string(keptNames) + ") ;;",
        "    *) unset \"$ks_v\" 2>/dev/null ;;",
        "  esac",
        "done",
        "PATH=$ks_path",
        "export PATH",
        "unset ks_path ks_l ks_v",
        "exec \"$0\" \"$@\"",
    };
    std::string text;
    for (const std::string& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

std::optional<std::string> ProcessManager::remoteForegroundProgram(const Execution& execution) {
    if (!execution.isLive() || execution.role != ExecutionRole::shell || !execution.process) return std::nullopt;
    const auto machine = execution.process->machine();
    if (!machine) return std::nullopt;
    std::optional<RemoteHostLink> link;
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(*machine);
        if (record == machines_.end() || !record->second.link) return std::nullopt;
        link = record->second.link;
    }
    try {
        const RemoteScript script = scripts::foreground(execution.process->pid(), link->system);
        return scripts::foregroundAnswer(
            link->runner->run(script, tunables::questionDeadline, tunables::shortOutputLimit).output);
    } catch (const RemoteError&) {
        return std::nullopt;
    }
}

void ProcessManager::moveRemoteShell(const std::string& session, const SessionKey& key, const MachineID& machine) {
    const std::string value = key.unqualified().rawValue();
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        if (record == machines_.end()) return;
        record->second.pendingMoves.insert_or_assign(session, value);
    }
    // Away, or its sessions held by their own connections: the move waits for the next connect.
    auto server = remoteServer(machine);
    if (!server || !server->setMetadata("KESTROW_SESSION_KEY", value, session)) return;
    std::lock_guard lock(mutex_);
    auto record = machines_.find(machine);
    if (record == machines_.end()) return;
    // A newer move of the same shell, recorded meanwhile, is left for its own write.
    auto pending = record->second.pendingMoves.find(session);
    if (pending != record->second.pendingMoves.end() && pending->second == value) {
        record->second.pendingMoves.erase(pending);
    }
}

void ProcessManager::writePendingMoves(const MachineID& machine, std::int64_t connection) {
    std::map<std::string, std::string> moves;
    {
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        if (record == machines_.end() || record->second.pendingMoves.empty()) return;
        moves = record->second.pendingMoves;
    }
    auto server = remoteServer(machine);
    if (!server) return;
    // In the order of the tmux session names; a reconnect or disconnect leaves the rest pending.
    for (const auto& [session, value] : moves) {
        {
            std::lock_guard lock(mutex_);
            auto record = machines_.find(machine);
            if (record == machines_.end() || record->second.connection != connection) return;
        }
        if (!server->setMetadata("KESTROW_SESSION_KEY", value, session)) continue;
        std::lock_guard lock(mutex_);
        auto record = machines_.find(machine);
        if (record == machines_.end()) return;
        auto pending = record->second.pendingMoves.find(session);
        if (pending != record->second.pendingMoves.end() && pending->second == value) {
            record->second.pendingMoves.erase(pending);
        }
    }
}

}  // namespace kestrow
