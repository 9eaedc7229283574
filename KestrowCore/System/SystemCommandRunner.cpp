#include "KestrowCore/System/SystemCommandRunner.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/System/ChildSpawn.h"
#include "KestrowCore/System/CommandAftercare.h"
#include "KestrowCore/System/EventLoop.h"
#include "KestrowCore/System/InputWriter.h"
#include "KestrowCore/System/ProcessDescriptor.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/SystemError.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <string>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrow {
namespace {

constexpr std::size_t readBufferSize = 65536;
// Only where the kernel refuses a pidfd: how often to look whether the child has ended.
constexpr auto reapPollInterval = std::chrono::milliseconds(100);
// A pace holds the reader back only for a delay longer than this.
constexpr double shortestPaceHold = 0.001;
// Far enough to mean "never" and near enough that adding it to an instant cannot overflow.
constexpr Duration longestTimeout = std::chrono::hours(24 * 365 * 100);

struct Captured {
    Bytes data;
    bool overflowed = false;

    // Keeps what fits under the limit and drops the rest.
    void append(const std::uint8_t* bytes, std::size_t count, std::int64_t limit) {
        std::int64_t room = limit - static_cast<std::int64_t>(data.size());
        if (room < static_cast<std::int64_t>(count)) {
            if (room > 0) {
                data.insert(data.end(), bytes, bytes + room);
            }
            overflowed = true;
        } else {
            data.insert(data.end(), bytes, bytes + count);
        }
    }
};

struct Pipe {
    UniqueFd read;
    UniqueFd write;

    void closeBoth() {
        closeRead();
        closeWrite();
    }
    void closeRead() { read.reset(); }
    void closeWrite() { write.reset(); }
};

bool makePipe(Pipe& pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        return false;
    }
    pipe.read.reset(ends[0]);
    pipe.write.reset(ends[1]);
    return true;
}

void makeNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}


bool holdsNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// What exec cannot carry unchanged: a NUL byte would silently cut a text short (and so run
// something else than asked), and a variable name cannot hold "=" or be empty.
bool isSpawnable(const Command& command, const Command::Environment& environment) {
    if (holdsNul(command.executable.native()) ||
        std::any_of(command.arguments.begin(), command.arguments.end(), holdsNul) ||
        (command.workingDirectory && holdsNul(command.workingDirectory->native()))) {
        return false;
    }
    return std::all_of(environment.begin(), environment.end(), [](const auto& variable) {
        return !variable.first.empty() && variable.first.find('=') == std::string::npos &&
               !holdsNul(variable.first) && !holdsNul(variable.second);
    });
}

SystemError spawnError(const Command& command, int code) {
    return SystemError("spawn", command.executable, code, errorText(code));
}

// One run: the child, its pipes, its sources and timers, all on one loop driven by the caller's
// thread until the outcome is set, which happens exactly once.
class ProcessExecution {
public:
    // With a reader, standard output goes to it instead of into the result.
    ProcessExecution(const Command& command, Duration drainGrace, const ContinuousClock& clock,
                     CommandAftercare& aftercare, const OutputSink* reader = nullptr)
        : command_(command), drainGrace_(drainGrace), loop_(clock), aftercare_(aftercare), reader_(reader),
          buffer_(readBufferSize) {}

    ~ProcessExecution() {
        if (!outcome_ && pid_ > 0 && !isReaped_) {
            // The run is ending without an outcome (its loop threw): the child must not outlive it
            // unattended.
            stop("failed");
        }
        input_.reset();
        for (Reader& reader : readers_) {
            closeReader(reader, false);
        }
        handOverLeftovers();
    }

    ProcessExecution(const ProcessExecution&) = delete;
    ProcessExecution& operator=(const ProcessExecution&) = delete;

    CommandResult run() {
        start();
        while (!outcome_) {
            loop_.runOnce();
        }
        if (auto* error = std::get_if<SystemError>(&*outcome_)) {
            throw *error;
        }
        return std::move(std::get<CommandResult>(*outcome_));
    }

private:
    struct Reader {
        UniqueFd fd;
        std::optional<EventLoop::Handle> source;
        Captured* captured = nullptr;
        bool isOutput = false;
    };

    void start() {
        EventLoop::Instant startedAt = loop_.now();
        Command::Environment environment = command_.inheritsEnvironment
                                               ? command_.effectiveEnvironment(processEnvironment())
                                               : command_.environment;
        if (!isSpawnable(command_, environment)) {
            throw spawnError(command_, EINVAL);
        }
        Pipe output, error, input;
        const bool hasInput = command_.standardInput || command_.gatedInput;
        bool piped = makePipe(output) && makePipe(error) && (!hasInput || makePipe(input));
        if (!piped) {
            int code = errno;
            output.closeBoth();
            error.closeBoth();
            input.closeBoth();
            throw spawnError(command_, code);
        }
        int result = spawn(input.read.get(), output.write.get(), error.write.get(), environment);
        output.closeWrite();
        error.closeWrite();
        input.closeRead();
        if (result != 0) {
            output.closeRead();
            error.closeRead();
            input.closeWrite();
            throw spawnError(command_, result);
        }
        pidfd_.reset(openProcessDescriptor(pid_));

        startReader(readers_[0], output.read.release(), output_, true);
        startReader(readers_[1], error.read.release(), errors_, false);
        if (hasInput) {
            input_.emplace(input.write.release(), command_.standardInput.value_or(Bytes{}), loop_, command_.inputPace,
                           command_.gatedInput.has_value());
            if (command_.gatedInput && command_.gatedInput->gate.empty()) {
                gateOpened_ = true;
                input_->finish(command_.gatedInput->data);
            }
        }
        if (pidfd_) {
            exitSource_ = loop_.watch(pidfd_.get(), POLLIN, [this](short) { reap(); });
        } else {
            startPolling();
        }
        if (int cancellation = Task::currentCancellationFd(); cancellation >= 0) {
            // Also when the task was cancelled before the child existed: the stop then takes
            // effect at once instead of being lost.
            cancellationSource_ = loop_.watch(cancellation, POLLIN, [this](short) {
                loop_.remove(*cancellationSource_);
                cancellationSource_.reset();
                stop("cancelled");
                // Nobody waits for the answer any more (a quit, for one): a child that ignores
                // SIGTERM, such as a hanging git, gets its SIGKILL from the aftercare instead,
                // also when it was being stopped already (its time-out's kill grace under way).
                if (stopReason_ && !outcome_) {
                    cancelReaders();
                    finish(SystemError("run", command_.executable, 0, "cancelled"));
                }
            });
        }
        reap();
        Duration timeout = std::min(command_.timeout, longestTimeout);
        timers_.push_back(loop_.schedule(startedAt + timeout, [this] { deadlinePassed(); }));
    }

    int spawn(int standardInput, int standardOutput, int standardError, const Command::Environment& environment) {
        // The run's thread waits on the child until it has ended or been stopped, so the child
        // may go with that thread: then it also goes with this process, killed or not.
        ChildSpawn child{command_.executable,  command_.arguments, environment,
                         standardInput,        standardOutput,     standardError,
                         command_.workingDirectory, SIGKILL};
        pid_t pid = 0;
        const int result = child.start(pid);
        if (result == 0) {
            pid_ = pid;
        }
        return result;
    }

    void startReader(Reader& reader, int fd, Captured& captured, bool isOutput) {
        makeNonBlocking(fd);
        reader.fd.reset(fd);
        reader.captured = &captured;
        reader.isOutput = isOutput;
        ++openPipes_;
        reader.source = loop_.watch(fd, POLLIN, [this, &reader](short) { read(reader); });
    }

    void read(Reader& reader) {
        ssize_t count = ::read(reader.fd.get(), buffer_.data(), buffer_.size());
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        if (count <= 0) {
            closeReader(reader, true);
            return;
        }
        auto bytes = static_cast<std::size_t>(count);
        if (reader.isOutput && reader_) {
            if (!handOver(bytes)) {
                stopReading();
                return;
            }
        } else {
            reader.captured->append(buffer_.data(), bytes, command_.outputLimit);
        }
        if (!reader.isOutput) {
            return;
        }
        if (command_.gatedInput && !gateOpened_) {
            watchGate(bytes);
        }
        EventLoop::Instant now = loop_.now();
        if (!firstOutputAt_) {
            firstOutputAt_ = now;
        }
        lastOutputAt_ = now;
        if (command_.outputPace) {
            pace(reader, bytes, *command_.outputPace, now);
        }
    }

    // Looks for the gate in the output read so far (only its last gate-long stretch is kept
    // between reads, so a gate split over two reads is still met) and then lets the rest of the
    // input go.
    void watchGate(std::size_t bytes) {
        const Bytes& gate = command_.gatedInput->gate;
        gateWindow_.insert(gateWindow_.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(bytes));
        if (std::search(gateWindow_.begin(), gateWindow_.end(), gate.begin(), gate.end()) != gateWindow_.end()) {
            gateOpened_ = true;
            gateWindow_.clear();
            if (input_) {
                input_->finish(command_.gatedInput->data);
            }
            return;
        }
        if (gateWindow_.size() >= gate.size()) {
            gateWindow_.erase(gateWindow_.begin(), gateWindow_.end() - static_cast<std::ptrdiff_t>(gate.size() - 1));
        }
    }

    // Gives the reader what fits under the output limit; false when it wants no more.
    bool handOver(std::size_t bytes) {
        const std::int64_t room = std::max<std::int64_t>(command_.outputLimit - handedOver_, 0);
        const auto given = static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(bytes)));
        if (given < bytes) {
            output_.overflowed = true;
        }
        if (given == 0) {
            return true;
        }
        handedOver_ += static_cast<std::int64_t>(given);
        return (*reader_)(std::span<const std::uint8_t>(buffer_.data(), given));
    }

    // The reader wants no more: the pipes are closed, the child is stopped (its SIGKILL and reaping
    // are left to the aftercare) and the run answers now.
    void stopReading() {
        output_.overflowed = true;
        for (Reader& reader : readers_) {
            closeReader(reader, false);
        }
        // A child that has ended answers with its own status.
        reap();
        if (outcome_) {
            return;
        }
        stop("stopped");
        finish(makeResult(SIGTERM));
    }

    // Holds the reader back (the child then waits on its full pipe) while the bytes read since
    // the pacing window opened are ahead of the rate.
    void pace(Reader& reader, std::size_t bytes, OutputPace& pace, EventLoop::Instant now) {
        outputRead_ += bytes;
        std::optional<double> rate = pace.pacingRate();
        if (isReaped_ || !rate || outputRead_ <= static_cast<std::uint64_t>(std::max<std::int64_t>(pace.allowance(), 0))) {
            pacedRate_.reset();
            pace.noteUnpaced(static_cast<std::int64_t>(bytes), now);
            return;
        }
        if (!pacedRate_ || *pacedRate_ != *rate) {
            pacedRate_ = rate;
            pacedSince_ = now;
            pacedBytes_ = 0;
        }
        pacedBytes_ += bytes;
        double delay = static_cast<double>(pacedBytes_) / *rate - secondsOf(now - *pacedSince_);
        if (delay > shortestPaceHold && !paceRelease_) {
            loop_.suspend(*reader.source);
            pace.notePaced();
            paceRelease_ = loop_.scheduleAfter(seconds(delay), [this] {
                paceRelease_.reset();
                releasePaceHold();
            });
        }
    }

    void releasePaceHold() {
        if (paceRelease_) {
            loop_.cancel(*paceRelease_);
            paceRelease_.reset();
        }
        if (readers_[0].source) {
            loop_.resume(*readers_[0].source);
        }
    }

    void closeReader(Reader& reader, bool settles) {
        if (!reader.source) {
            return;
        }
        if (reader.isOutput) {
            releasePaceHold();
            if (command_.gatedInput && !gateOpened_ && input_) {
                // The gate can no longer show: the child gets the end of its input instead.
                input_->stop();
            }
        }
        loop_.remove(*reader.source);
        reader.source.reset();
        reader.fd.reset();
        --openPipes_;
        if (!settles) {
            return;
        }
        if (openPipes_ == 0) {
            reap();
        }
        finishIfDone();
    }

    void cancelReaders() {
        for (Reader& reader : readers_) {
            closeReader(reader, true);
        }
    }

    void startPolling() {
        reapPoll_ = loop_.scheduleAfter(reapPollInterval, [this] {
            reapPoll_.reset();
            reap();
            if (!isReaped_) {
                startPolling();
            }
        });
    }

    void reap() {
        if (isReaped_ || pid_ <= 0) {
            return;
        }
        int status = 0;
        rusage usage{};
        pid_t reaped = ::wait4(pid_, &status, WNOHANG, &usage);
        if (reaped == pid_) {
            waitStatus_ = status;
            cpuTime_ = std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
        } else if (!(reaped < 0 && errno == ECHILD)) {
            return;
        }
        // Reaped, or (ECHILD) collected by someone else in this process: either way the id is
        // no longer the child's and must never be signalled again.
        isReaped_ = true;
        if (exitSource_) {
            loop_.remove(*exitSource_);
            exitSource_.reset();
        }
        pidfd_.reset();
        if (reapPoll_) {
            loop_.cancel(*reapPoll_);
            reapPoll_.reset();
        }
        releasePaceHold();
        finishIfDone();
        if (!outcome_ && openPipes_ > 0 && !graceStarted_) {
            graceStarted_ = true;
            timers_.push_back(loop_.scheduleAfter(drainGrace_, [this] {
                if (openPipes_ > 0) {
                    cancelReaders();
                }
            }));
        }
    }

    void deadlinePassed() {
        if (outcome_) {
            return;
        }
        if (!isReaped_) {
            stop("timed out");
            timers_.push_back(loop_.scheduleAfter(SystemCommandRunner::timeoutBackstop, [this] {
                if (!outcome_) {
                    cancelReaders();
                    finish(SystemError("run", command_.executable, 0, stopReason_.value_or("timed out")));
                }
            }));
        } else if (openPipes_ > 0) {
            cancelReaders();
        }
    }

    // SIGTERM now, SIGKILL after the kill grace. The first reason wins; a child that is gone
    // (or was never spawned) is not signalled.
    void stop(const std::string& reason) {
        if (pid_ < 1 || isReaped_ || stopReason_) {
            return;
        }
        stopReason_ = reason;
        terminateProcessGroup(pid_);
        killAt_ = loop_.now() + SystemCommandRunner::killGrace;
        // Not one of timers_: it fires even when the outcome is in by then.
        finalKill_ = loop_.schedule(*killAt_, [this] {
            finalKill_.reset();
            killAt_.reset();
            killProcessGroup(pid_, isReaped_);
        });
    }

    void finishIfDone() {
        if (!isReaped_ || openPipes_ > 0 || outcome_) {
            return;
        }
        if (stopReason_) {
            finish(SystemError("run", command_.executable, 0, *stopReason_));
        } else if (!waitStatus_) {
            finish(SystemError("wait4", command_.executable, ECHILD));
        } else {
            finish(makeResult(*waitStatus_));
        }
    }

    CommandResult makeResult(int status) {
        int signal = status & 0x7f;
        CommandResult result;
        result.exitStatus = signal != 0 ? 128 + signal : (status >> 8) & 0xff;
        result.output = std::move(output_.data);
        result.errorOutput = std::move(errors_.data);
        result.isTruncated = output_.overflowed || errors_.overflowed;
        result.cpuTime = cpuTime_;
        if (firstOutputAt_ && lastOutputAt_) {
            result.outputSpan = *lastOutputAt_ - *firstOutputAt_;
        }
        return result;
    }

    void finish(std::variant<CommandResult, SystemError> outcome) {
        if (outcome_) {
            return;
        }
        outcome_.emplace(std::move(outcome));
        cancelTimers();
    }

    void cancelTimers() {
        for (EventLoop::Handle timer : timers_) {
            loop_.cancel(timer);
        }
        timers_.clear();
        input_.reset();
        if (cancellationSource_) {
            loop_.remove(*cancellationSource_);
            cancellationSource_.reset();
        }
    }

    // A child still unreaped, or a SIGKILL still due, goes to the runner's aftercare.
    void handOverLeftovers() {
        if (pid_ <= 0 || (isReaped_ && !killAt_)) {
            return;
        }
        aftercare_.takeOver(CommandAftercare::Child{pid_, isReaped_ ? -1 : pidfd_.release(), isReaped_, killAt_});
    }

    const Command& command_;
    const Duration drainGrace_;
    EventLoop loop_;
    CommandAftercare& aftercare_;
    const OutputSink* reader_;
    std::int64_t handedOver_ = 0;
    std::optional<std::variant<CommandResult, SystemError>> outcome_;

    pid_t pid_ = 0;
    UniqueFd pidfd_;
    bool isReaped_ = false;
    std::optional<int> waitStatus_;
    std::optional<Duration> cpuTime_;

    Captured output_;
    Captured errors_;
    std::array<Reader, 2> readers_;
    int openPipes_ = 0;
    std::optional<InputWriter> input_;
    bool gateOpened_ = false;
    Bytes gateWindow_;
    std::optional<EventLoop::Handle> exitSource_;
    std::optional<EventLoop::Handle> reapPoll_;
    std::optional<EventLoop::Handle> cancellationSource_;
    Bytes buffer_;
    std::vector<EventLoop::Handle> timers_;
    bool graceStarted_ = false;

    std::optional<EventLoop::Handle> paceRelease_;
    std::uint64_t pacedBytes_ = 0;
    std::optional<double> pacedRate_;
    std::optional<EventLoop::Instant> pacedSince_;
    std::uint64_t outputRead_ = 0;
    std::optional<EventLoop::Instant> firstOutputAt_;
    std::optional<EventLoop::Instant> lastOutputAt_;

    std::optional<std::string> stopReason_;
    std::optional<EventLoop::Instant> killAt_;
    std::optional<EventLoop::Handle> finalKill_;
};

}  // namespace

SystemCommandRunner::SystemCommandRunner(Duration drainGrace, std::shared_ptr<const ContinuousClock> clock)
    : drainGrace_(drainGrace), clock_(std::move(clock)), aftercare_(std::make_shared<CommandAftercare>(clock_)) {
    ignoreBrokenPipeSignal();
}

CommandResult SystemCommandRunner::run(const Command& command) {
    ProcessExecution execution(command, drainGrace_, *clock_, *aftercare_);
    return execution.run();
}

CommandResult SystemCommandRunner::runStreaming(const Command& command, const OutputSink& reader) {
    ProcessExecution execution(command, drainGrace_, *clock_, *aftercare_, &reader);
    return execution.run();
}

bool SystemCommandRunner::hasPendingAftercare() const {
    return !aftercare_->isIdle();
}

}  // namespace kestrow
