#pragma once

#include "KestrowModel/Command.h"
#include "KestrowModel/RemoteRunning.h"

#include <memory>

namespace kestrow {

// Runs commands on a machine through its runner, so the tmux adapters built for this computer
// work there unchanged: each command becomes a one-shot script. Its standard input and paces
// are not sent.
class RemoteCommands final : public CommandRunning {
public:
    explicit RemoteCommands(std::shared_ptr<RemoteRunning> remote) : remote_(std::move(remote)) {}

    // Throws RemoteScript::CommandLineRefusal before anything is sent, and the runner's errors
    // unchanged; a program that ran and failed is a result.
    CommandResult run(const Command& command) override;
    const std::shared_ptr<RemoteRunning>& remote() const { return remote_; }

private:
    std::shared_ptr<RemoteRunning> remote_;
};

}  // namespace kestrow
