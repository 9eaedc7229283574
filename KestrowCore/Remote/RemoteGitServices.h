#pragma once

#include "KestrowCore/Git/GitService.h"
#include "KestrowCore/Remote/RemoteFileWatcher.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/MachineID.h"

#include <functional>
#include <memory>
#include <optional>

namespace kestrow {

class MachineConnection;
class RemoteMachines;

// What ties one machine to its git service: the description the service consults and the runner
// every git call of that service goes through. git's command lines, their reading and the
// observations stay the service's; running a command on the machine stays the connection's.
namespace RemoteGitServices {

// Runs each command as one remote run of the machine's current connection, on a channel of kind
// "file" from the machine's budget; a new runner per command, so a call after a reconnect takes
// what the connection offers then. Throws RemoteError::notConnected, sending nothing, once the
// connection is gone; every other error is the runner's.
class ConnectionRunner final : public CommandRunning {
public:
    using Make = std::function<std::optional<SSHCommandRunner>()>;
    explicit ConnectionRunner(Make make) : make_(std::move(make)) {}
    CommandResult run(const Command& command) override;

private:
    Make make_;
};

// Every function asks the registry on each call, as one of the registry's calls, and never holds
// it: a function whose hold was the registry's last would end it, and the git service with it,
// inside that service's own run. Once the registry's end has begun the machine is "the computer",
// writes nothing and is never unreachable.
GitService::Machine machine(const MachineID& machine, std::shared_ptr<RemoteFileWatcher> watcher,
                            RemoteMachines& machines);
std::shared_ptr<CommandRunning> runner(const std::weak_ptr<MachineConnection>& connection);

}  // namespace RemoteGitServices

}  // namespace kestrow
