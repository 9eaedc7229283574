/*
 * Gives a git service its view of one remote machine: closures that query the machine registry,
 * and a runner that takes a fresh lease on the connection for each command. The closures reach the
 * registry through a raw pointer, and only inside the task group they share with it. Each sets its
 * fallback result first, which stands if the group does not run the call.
 */
#include "KestrowCore/Remote/RemoteGitServices.h"

#include "KestrowCore/Remote/MachineConnection.h"
#include "KestrowCore/Remote/RemoteMachines.h"
#include "KestrowCore/Remote/RemoteProjectFileSystem.h"
#include "KestrowModel/RemoteError.h"

namespace kestrow::RemoteGitServices {

namespace {

constexpr const char* unnamed = "the computer";
constexpr auto fastPulse = std::chrono::seconds(4);
constexpr auto slowPulse = std::chrono::seconds(30);

}  // namespace

CommandResult ConnectionRunner::run(const Command& command) {
    // An empty make_ and one that returns nothing end alike, in notConnected before any command is
    // sent.
    std::optional<SSHCommandRunner> runner = make_ ? make_() : std::nullopt;
    if (!runner) throw RemoteError::notConnected();
    return runner->run(command);
}

GitService::Machine machine(const MachineID& machine, std::shared_ptr<RemoteFileWatcher> watcher,
                            RemoteMachines& machines) {
    GitService::Machine described;
    RemoteMachines* registry = &machines;
    const std::shared_ptr<TaskGroup> calls = machines.calls();
    described.name = [registry, calls, machine] {
        std::string name = unnamed;
        calls->runInline([&] { name = registry->displayName(machine).value_or(unnamed); });
        return name;
    };
    described.watcher = std::move(watcher);
    described.writes = [registry, calls, machine]() -> std::optional<Stream<std::string>> {
        std::shared_ptr<const ProjectFileSystem> files;
        calls->runInline([&] { files = registry->files(machine); });
        // If the call was not run, files is still null and so is the cast, which gives no stream,
        // just as another kind of file system does.
        const auto remote = std::dynamic_pointer_cast<const RemoteProjectFileSystem>(files);
        if (!remote) return std::nullopt;
        return remote->writes();
    };
    described.isUnreachable = [registry, calls, machine] {
        bool unreachable = false;
        calls->runInline([&] { unreachable = registry->isUnreachable(machine); });
        return unreachable;
    };
    described.pulse = GitService::Pulse{fastPulse, slowPulse};
    return described;
}

std::shared_ptr<CommandRunning> runner(const std::weak_ptr<MachineConnection>& connection) {
    return std::make_shared<ConnectionRunner>([connection]() -> std::optional<SSHCommandRunner> {
        // Locked for one call only, so the runner does not keep the connection alive between
        // commands.
        const auto current = connection.lock();
        if (!current) return std::nullopt;
        return current->runner().leased(RemoteChannelKind::file);
    });
}

}  // namespace kestrow::RemoteGitServices
