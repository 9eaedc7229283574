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
    std::optional<SSHCommandRunner> runner = make_ ? make_() : std::nullopt;
    if (!runner) throw RemoteError::notConnected();
    return runner->run(command);
}

GitService::Machine machine(const MachineID& machine, std::shared_ptr<RemoteFileWatcher> watcher,
                            const std::weak_ptr<RemoteMachines>& machines) {
    GitService::Machine described;
    described.name = [machines, machine] {
        const auto registry = machines.lock();
        if (!registry) return std::string(unnamed);
        return registry->displayName(machine).value_or(unnamed);
    };
    described.watcher = std::move(watcher);
    described.writes = [machines, machine]() -> std::optional<Stream<std::string>> {
        const auto registry = machines.lock();
        if (!registry) return std::nullopt;
        const auto files = std::dynamic_pointer_cast<const RemoteProjectFileSystem>(registry->files(machine));
        if (!files) return std::nullopt;
        return files->writes();
    };
    described.isUnreachable = [machines, machine] {
        const auto registry = machines.lock();
        return registry && registry->isUnreachable(machine);
    };
    described.pulse = GitService::Pulse{fastPulse, slowPulse};
    return described;
}

std::shared_ptr<CommandRunning> runner(const std::weak_ptr<MachineConnection>& connection) {
    return std::make_shared<ConnectionRunner>([connection]() -> std::optional<SSHCommandRunner> {
        const auto current = connection.lock();
        if (!current) return std::nullopt;
        return current->runner().leased(RemoteChannelKind::file);
    });
}

}  // namespace kestrow::RemoteGitServices
