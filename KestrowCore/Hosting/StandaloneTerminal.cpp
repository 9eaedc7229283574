/*
 * Runs one program on its own pseudo-terminal and follows it to its end. Output goes from the
 * terminal's callback into an OutputBuffer, which can pause and resume the reading, while input
 * and sizes go through a TerminalSlot; PseudoTerminalIO joins the two. The ending arrives through
 * ended(), from the terminal or from the reaping task, and is stored under the mutex that
 * hasEnded() and waitForEnd() also use. end() moves from hang-up to kill to close and starts the
 * reaping task if no ending has been reported by then.
 */
#include "KestrowCore/Hosting/StandaloneTerminal.h"

#include "KestrowCore/Hosting/OutputBuffer.h"
#include "KestrowCore/Hosting/TerminalSlot.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace kestrow {

std::shared_ptr<StandaloneTerminal> StandaloneTerminal::make(const std::filesystem::path& executable,
                                                             const std::vector<std::string>& arguments,
                                                             const Command::Environment& environment,
                                                             const std::filesystem::path& directory, int columns,
                                                             int rows, Duration endGrace,
                                                             std::shared_ptr<const ContinuousClock> clock) {
    std::vector<std::string> argumentVector{executable.filename().string()};
    argumentVector.insert(argumentVector.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables;
    variables.reserve(environment.size());
    for (const auto& [name, value] : environment) {
        variables.push_back(name + "=" + value);
    }
    // The clock is settled here because the later waits use it without a null check.
    if (!clock) {
        clock = std::make_shared<SystemContinuousClock>();
    }
    std::shared_ptr<PseudoTerminal> terminal = PseudoTerminal::spawn(
        executable.string(), argumentVector, variables, directory.string(), columns, rows, false, false, clock);

    auto buffer =
        std::make_shared<OutputBuffer>(OutputBuffer::standardHighWaterMark, OutputBuffer::standardLowWaterMark);
    // The output callback given to start() holds the buffer, so a strong reference back to the
    // terminal could keep both alive in a circle.
    buffer->setResumeReading([weak = std::weak_ptr<PseudoTerminal>(terminal)] {
        if (auto held = weak.lock()) {
            held->resumeReading();
        }
    });
    auto slot = std::make_shared<TerminalSlot>(terminal, columns, rows);
    std::shared_ptr<StandaloneTerminal> standalone(new StandaloneTerminal(terminal, endGrace, std::move(clock)));
    standalone->io_ = std::make_shared<PseudoTerminalIO>(slot, buffer, std::nullopt);

    // Started last: from here on the callbacks may run on the terminals' shared thread, so the
    // buffer and the object must be complete. The answer of append() tells the terminal whether to
    // pause reading. The weak reference lets the owner drop the object while the program still
    // runs.
    terminal->start([buffer](Bytes bytes) { return buffer->append(std::move(bytes)); },
                    [buffer] { buffer->finish(); },
                    [weak = std::weak_ptr<StandaloneTerminal>(standalone)](PseudoTerminal::Ending ending) {
                        if (auto held = weak.lock()) {
                            held->ended(ending);
                        }
                    });
    return standalone;
}

StandaloneTerminal::StandaloneTerminal(std::shared_ptr<PseudoTerminal> terminal, Duration endGrace,
                                       std::shared_ptr<const ContinuousClock> clock)
    : terminal_(std::move(terminal)), pid_(terminal_->pid()), endGrace_(endGrace), clock_(std::move(clock)) {}

StandaloneTerminal::~StandaloneTerminal() = default;

bool StandaloneTerminal::hasEnded() const {
    std::lock_guard lock(mutex_);
    return ending_.has_value();
}

std::optional<PseudoTerminal::Ending> StandaloneTerminal::ending() const {
    std::lock_guard lock(mutex_);
    return ending_;
}

void StandaloneTerminal::ended(PseudoTerminal::Ending ending) {
    {
        std::lock_guard lock(mutex_);
        // Both the terminal and the reaping task may report, and the first report stays.
        if (ending_) {
            return;
        }
        ending_ = ending;
    }
    changed_.notify_all();
}

void StandaloneTerminal::waitForEnd() {
    std::unique_lock lock(mutex_);
    // A cancelled caller also returns from here, so a return alone does not prove that the program
    // has ended.
    changed_.wait(lock, Task::currentStopToken(), [this] { return ending_.has_value(); });
}

bool StandaloneTerminal::ends(Duration within) {
    // Looks at once and then after each step, so a grace of 50 ms is checked at about 0, 20 and 40
    // ms and a last time near 60 ms. That last look catches an ending that came during the final
    // sleep.
    const ContinuousClock::Instant deadline = clock_->now() + within;
    while (clock_->now() < deadline) {
        if (hasEnded()) {
            return true;
        }
        try {
            clock_->sleep(pollStep);
        } catch (const CancellationError&) {
            // The caller's cancellation does not cut the grace short: the program must still go.
            std::this_thread::sleep_for(pollStep);
        }
    }
    return hasEnded();
}

void StandaloneTerminal::end() {
    if (!hasEnded()) {
        // With a grace of 2 s, the kill comes about 2 s after the hang-up and the close at most
        // about 2 s after that.
        terminal_->signal(SIGHUP);
        if (!ends(endGrace_)) {
            terminal_->signal(SIGKILL);
            ends(endGrace_);
        }
    }
    terminal_->close();
    // close() only queues its work. Waiting for the queue lets an ending reported meanwhile arrive
    // before the check below.
    terminal_->settle();
    if (!hasEnded()) {
        keepReaping();
    }
}

void StandaloneTerminal::keepReaping() {
    std::lock_guard lock(mutex_);
    // One reaping task is enough, however often end() is called.
    if (reaper_) {
        return;
    }
    // The closed terminal no longer watches its child, so the child is reaped here, however long
    // it lives on.
    reaper_.emplace(Task::unparented(
        [self = shared_from_this()] {
            // The delays double up to the limit: 50, 100, 200, 400, 800, 1600 and 3200 ms, then 5
            // s each time. The task holds the object, which therefore outlives its owner's
            // reference until the loop ends.
            Duration delay = firstReapDelay;
            while (!Task::isCancelled()) {
                int status = 0;
                // Asks for this one child without blocking; 0 means it still runs, and the loop
                // goes on to sleep.
                pid_t reaped = ::waitpid(self->pid_, &status, WNOHANG);
                if (reaped == self->pid_) {
                    self->ended(PseudoTerminal::Ending::fromWaitStatus(status));
                    return;
                }
                // An interrupted call is tried again. After another error the status cannot be
                // had, so a kill is recorded in its place and those who wait are released.
                if (reaped < 0 && errno != EINTR) {
                    self->ended(PseudoTerminal::Ending::signalled(SIGKILL));
                    return;
                }
                // A sleep cut short by an exception is ignored here; the loop condition decides
                // whether to go on.
                try {
                    self->clock_->sleep(delay);
                } catch (const std::exception&) {
                }
                delay = std::min<Duration>(delay * 2, longestReapDelay);
            }
        },
        "standalone-reap"));
}

}  // namespace kestrow
