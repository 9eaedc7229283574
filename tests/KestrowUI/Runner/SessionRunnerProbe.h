#pragma once

#include "KestrowUI/Runner/SessionRunner.h"

#include <memory>
#include <utility>

namespace kestrow {

// Reaches into the runner where a test must give it what only a process manager hands it.
struct SessionRunnerProbe {
    // Records the program as running with the io its process manager would have handed over.
    static void recordRunning(SessionRunner& runner, SessionRunner::Running made, std::shared_ptr<ExecutionIO> io) {
        const SessionKey key = made.session;
        runner.recordRunning(std::move(made), key, std::move(io));
    }
};

}  // namespace kestrow
