#include "KestrowCore/Remote/RemoteMachines.h"

#include "KestrowCore/Remote/RemoteGitServices.h"
#include "KestrowModel/Log.h"

namespace kestrow {

namespace {

// A machine whose connect found no git: a command set without a program, so every observer is
// told git was not found and nothing is run there.
GitCommands commandsFor(const std::optional<std::string>& gitPath) {
    if (!gitPath || gitPath->empty()) return GitCommands(std::nullopt, {}, {});
    return GitCommands(*gitPath);
}

}  // namespace

std::shared_ptr<GitService> RemoteMachines::git(const MachineID& machine) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(machine);
    if (found == entries_.end() || removing_.contains(machine) || !found->second.facts ||
        found->second.state.kind == MachineState::Kind::off) {
        return nullptr;
    }
    Entry& entry = found->second;
    const std::optional<std::string>& gitPath = entry.facts->gitPath;
    // One whose git changed is let go by the connect that found the change (gitConnected), off
    // the caller's thread: its end waits for the git runs under way.
    if (entry.git && entry.gitPath == gitPath) return entry.git;
    if (entry.git) return nullptr;
    const std::shared_ptr<RemoteFileWatcher> watcher = entry.mirror ? entry.mirror->fileWatcher() : nullptr;
    entry.git = std::make_shared<GitService>(RemoteGitServices::machine(machine, watcher, *this),
                                             RemoteGitServices::runner(entry.connection), commandsFor(gitPath),
                                             GitService::Timing::standard(), continuousClock_);
    entry.gitPath = gitPath;
    return entry.git;
}

void RemoteMachines::gitConnected(const MachineID& machine) {
    std::shared_ptr<GitService> service;
    std::shared_ptr<GitService> retired;
    {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(machine);
        if (found == entries_.end() || !found->second.git) return;
        Entry& entry = found->second;
        if (entry.facts && entry.facts->gitPath == entry.gitPath) {
            service = entry.git;
        } else {
            retired = std::move(entry.git);
            entry.git.reset();
            entry.gitPath.reset();
        }
    }
    if (service) service->machineConnected();
    if (retired) Log::remote.info("{}: another git was found there; its git service starts over", machine.rawValue());
}

std::optional<std::string> RemoteMachines::displayName(const MachineID& machine) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(machine);
    if (found == entries_.end() || found->second.machine.name.empty()) return std::nullopt;
    return found->second.machine.name;
}

bool RemoteMachines::isUnreachable(const MachineID& machine) const {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(machine);
    return found != entries_.end() && found->second.state.kind == MachineState::Kind::unreachable;
}

}  // namespace kestrow
