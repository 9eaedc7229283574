#pragma once

#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowModel/Command.h"

#include <atomic>
#include <chrono>

namespace kestrow::testing {

// This computer's runner, counting the runs it is asked for.
class CountingRunner final : public CommandRunning {
public:
    CommandResult run(const Command& command) override {
        ++runs;
        return real_.run(command);
    }
    std::atomic<int> runs{0};

private:
    SystemCommandRunner real_{std::chrono::milliseconds(500)};
};

// Answers every login shell that the shell environment asks with the given environment, as a
// login shell would print it, without running anything.
class CapturedEnvironmentRunner final : public CommandRunning {
public:
    explicit CapturedEnvironmentRunner(Command::Environment environment);
    CommandResult run(const Command& command) override;

private:
    Command::Environment environment_;
};

}  // namespace kestrow::testing
