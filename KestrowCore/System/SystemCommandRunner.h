#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/Command.h"

#include <memory>

namespace kestrow {

class CommandAftercare;

// This computer's CommandRunning. Each run spawns the program directly (posix_spawn, no shell, no
// PATH search) as the leader of a new process group, with every inherited descriptor but the
// three standard ones closed and every signal at its default. It feeds standard input, collects
// both outputs through pipes up to the command's limit (the rest is read and dropped), paces
// standard output when the command asks for it, and answers once the child has been reaped and
// both pipes are closed. The run is driven on the calling thread: no thread per child or pipe.
//
// Errors are SystemError: "spawn" (with the error number) when the program cannot be started;
// "run" with the message "timed out" or "cancelled" when the runner stopped it. A non-zero exit
// status, death by a signal the runner did not send, and output past the limit are results.
//
// Stopping (time-out, or cancellation of the calling task) sends SIGTERM to the group and to the
// child, and SIGKILL 2 s later, even when the run has already answered by then: a cancelled run
// answers at once, as nobody waits for its answer (a quit), not once a child that ignores SIGTERM
// is gone. Copies share
// what the runs leave to do after answering; the last copy to go does it at once. The child is
// also sent SIGKILL when the thread that ran it ends, and so when this process ends in any way
// (a SIGKILL included): no command outlives the program that waited on it.
class SystemCommandRunner final : public CommandRunning {
public:
    // `drainGrace`: how long a run keeps reading after its child was reaped while a pipe is still
    // open (a background process that inherited it can hold it open for ever). Start-up uses 0.5 s.
    explicit SystemCommandRunner(Duration drainGrace,
                                 std::shared_ptr<const ContinuousClock> clock = std::make_shared<SystemContinuousClock>());

    CommandResult run(const Command& command) override;
    CommandResult runStreaming(const Command& command, const OutputSink& reader) override;

    Duration drainGrace() const { return drainGrace_; }
    // Whether a stopped or abandoned child of an earlier run still awaits its SIGKILL or reaping.
    bool hasPendingAftercare() const;

    static constexpr Duration killGrace = std::chrono::seconds(2);
    // After a time-out whose child does not go even when killed, the run gives up this much later.
    static constexpr Duration timeoutBackstop = std::chrono::seconds(3);

private:
    Duration drainGrace_;
    std::shared_ptr<const ContinuousClock> clock_;
    std::shared_ptr<CommandAftercare> aftercare_;
};

}  // namespace kestrow
