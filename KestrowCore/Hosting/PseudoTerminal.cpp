#include "KestrowCore/Hosting/PseudoTerminal.h"

#include "KestrowBase/Task.h"
#include "KestrowBase/ThreadName.h"
#include "KestrowBase/UncaughtException.h"
#include "KestrowCore/System/EventLoop.h"
#include "KestrowCore/System/ProcessDescriptor.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace kestrow {

namespace {

unsigned short clampedSize(int value) {
    return static_cast<unsigned short>(std::clamp(value, 0, 65535));
}

winsize windowSize(int columns, int rows) {
    winsize size{};
    size.ws_row = clampedSize(rows);
    size.ws_col = clampedSize(columns);
    return size;
}

// Raw mode as the viewer of a remote session wants it: no translation of input, no echo, no
// signals from keys, one byte at a time. Output and control flags stay.
void makeRaw(termios& attributes) {
    attributes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ISIG | ICANON | IEXTEN);
    attributes.c_cc[VMIN] = 1;
    attributes.c_cc[VTIME] = 0;
}

// A null-terminated array of C strings; the copies live as long as the array.
class CStringArray {
public:
    explicit CStringArray(const std::vector<std::string>& texts) : copies_(texts) {
        pointers_.reserve(copies_.size() + 1);
        for (std::string& copy : copies_) {
            pointers_.push_back(copy.data());
        }
        pointers_.push_back(nullptr);
    }
    char* const* data() { return pointers_.data(); }

private:
    std::vector<std::string> copies_;
    std::vector<char*> pointers_;
};

void closeDescriptor(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}


// Everything the child needs, made before the fork: it calls only async-signal-safe functions.
struct ChildPlan {
    const char* executable;
    char* const* arguments;
    char* const* environment;
    const char* directory;
    int outputWrite;
    int errorWrite;
    bool startsRaw;
    struct sigaction defaultAction;
    sigset_t emptySet;
    int highestDescriptor;
};

[[noreturn]] void runChild(const ChildPlan& plan) {
    if (plan.outputWrite >= 0) {
        ::dup2(plan.outputWrite, STDOUT_FILENO);
        ::dup2(plan.errorWrite, STDERR_FILENO);
    }
    if (plan.startsRaw) {
        termios attributes{};
        if (::tcgetattr(STDIN_FILENO, &attributes) == 0) {
            makeRaw(attributes);
            ::tcsetattr(STDIN_FILENO, TCSANOW, &attributes);
        }
    }
    for (int signal = 1; signal <= 31; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::sigaction(signal, &plan.defaultAction, nullptr);
        }
    }
    ::sigprocmask(SIG_SETMASK, &plan.emptySet, nullptr);
    if (::chdir(plan.directory) != 0) {
        ::_exit(125);
    }
    // No descriptor of the application but the terminal reaches the program.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        for (int fd = 3; fd <= plan.highestDescriptor; ++fd) {
            ::close(fd);
        }
    }
    ::execve(plan.executable, plan.arguments, plan.environment);
    ::_exit(127);
}

int highestDescriptor() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX)) - 1;
    }
    return 65535;
}

}  // namespace

PseudoTerminal::Ending PseudoTerminal::Ending::fromWaitStatus(int status) {
    if ((status & 0x7f) != 0) {
        return signalled(status & 0x7f);
    }
    return exited((status >> 8) & 0xff);
}

std::string PseudoTerminal::Ending::description() const {
    return (isExited() ? "exit " : "signal ") + std::to_string(value);
}

std::mutex& PseudoTerminal::spawnLock() {
    static std::mutex lock;
    return lock;
}

// The terminal's queue and everything touched on it. The queue's thread owns one reference for
// as long as it runs, so the state outlives the handle while anything is still watched.
struct PseudoTerminal::Core {
    struct Reader {
        int fd;
        EventLoop::Handle source;
        bool endsOutput;
        bool isLive;
        bool isSuspended;
    };

    Core(pid_t childPID, int masterFD, std::vector<int> pipeFDs, int processFD,
         std::shared_ptr<const ContinuousClock> timeSource)
        : pid(childPID),
          master(masterFD),
          pipes(std::move(pipeFDs)),
          processFD(processFD),
          clock(std::move(timeSource)),
          loop(*clock),
          buffer(readBufferSize) {
        wakeFD = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }

    ~Core() {
        closeTerminalDescriptors();
        closeDescriptor(processFD);
        closeDescriptor(wakeFD);
    }

    // -- The queue.

    void async(std::function<void()> work) {
        {
            std::lock_guard lock(mutex);
            queued.push_back(std::move(work));
        }
        wake();
    }

    void wake() const {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wakeFD, &one, sizeof one);
    }

    void ownerLeft() {
        {
            std::lock_guard lock(mutex);
            ownerGone = true;
        }
        wake();
    }

    bool isCurrent() const {
        std::lock_guard lock(mutex);
        return threadID == std::this_thread::get_id();
    }

    static void run(const std::shared_ptr<Core>& core) {
        {
            std::lock_guard lock(core->mutex);
            core->threadID = std::this_thread::get_id();
        }
        nameCurrentThread("co.hollowbay.Kestrow.pty." + std::to_string(core->pid));
        core->loop.watch(core->wakeFD, POLLIN, [fd = core->wakeFD](short) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t read = ::read(fd, &count, sizeof count);
        });
        while (true) {
            core->drain();
            core->releaseCallbacksWhenDone();
            {
                std::lock_guard lock(core->mutex);
                if (core->ownerGone && core->queued.empty() && !core->isWatching()) {
                    return;
                }
            }
            try {
                core->loop.runOnce();
            } catch (...) {
                reportUncaughtException("pseudo-terminal", std::current_exception());
            }
        }
    }

    void drain() {
        while (true) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex);
                if (queued.empty()) {
                    return;
                }
                work = std::move(queued.front());
                queued.pop_front();
            }
            try {
                work();
            } catch (...) {
                reportUncaughtException("pseudo-terminal", std::current_exception());
            }
        }
    }

    // Whether anything still needs the queue: a live reader, an exit watch, the reap polling.
    bool isWatching() const {
        bool reading = std::any_of(readers.begin(), readers.end(), [](const Reader& reader) { return reader.isLive; });
        return reading || exitSource.has_value() || reapTimer.has_value();
    }

    // Once nothing can call them any more, the callbacks go, and with them whatever they hold
    // (an owner that holds the terminal in its callbacks would otherwise never let go of it).
    void releaseCallbacksWhenDone() {
        if (closed && !isWatching()) {
            onOutput = nullptr;
            onEnd = nullptr;
            onEnding = nullptr;
        }
    }

    // -- Operations, all on the queue.

    void start(OutputHandler output, EndHandler end, EndingHandler ending) {
        onEnding = std::move(ending);
        if (closed) {
            if (!exitReported) {
                watchExit(true);
            }
            return;
        }
        started = true;
        onOutput = std::move(output);
        onEnd = std::move(end);
        std::vector<int> descriptors{master};
        descriptors.insert(descriptors.end(), pipes.begin(), pipes.end());
        for (int fd : descriptors) {
            bool endsOutput = pipes.empty() || fd != master;
            if (endsOutput) {
                ++outputsOpen;
            }
            EventLoop::Handle source = loop.watch(fd, POLLIN, [this, fd](short) { read(fd); });
            readers.push_back(Reader{fd, source, endsOutput, true, false});
        }
        writeSource = loop.watch(master, POLLOUT, [this](short) { flush(); });
        loop.suspend(*writeSource);
        writeSourceRunning = false;
        if (!pendingInput.empty()) {
            flush();
        }
        watchExit(false);
    }

    void read(int fd) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            Bytes bytes(buffer.begin(), buffer.begin() + count);
            if (onOutput && onOutput(std::move(bytes))) {
                pause();
            }
            return;
        }
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            return;
        }
        // The end of file, or the error a master answers once the child's side has closed.
        auto reader = std::find_if(readers.begin(), readers.end(), [fd](const Reader& r) { return r.fd == fd; });
        if (reader == readers.end() || !reader->isLive) {
            return;
        }
        loop.remove(reader->source);
        reader->isLive = false;
        if (reader->endsOutput && --outputsOpen == 0) {
            outputEnded = true;
            if (onEnd) {
                onEnd();
            }
            reap();
            startReapPolling(false);
            if (exitReported && !closed) {
                close();
            }
        }
    }

    void pause() {
        if (closed || readingPaused) {
            return;
        }
        readingPaused = true;
        for (Reader& reader : readers) {
            if (reader.isLive && !reader.isSuspended) {
                loop.suspend(reader.source);
                reader.isSuspended = true;
            }
        }
    }

    void resumeReading() {
        if (closed || !readingPaused) {
            return;
        }
        readingPaused = false;
        for (Reader& reader : readers) {
            if (reader.isSuspended) {
                loop.resume(reader.source);
                reader.isSuspended = false;
            }
        }
    }

    void write(Bytes bytes) {
        if (closed) {
            return;
        }
        pendingInput.insert(pendingInput.end(), bytes.begin(), bytes.end());
        flush();
    }

    void flush() {
        std::size_t offset = 0;
        while (offset < pendingInput.size()) {
            ssize_t written = ::write(master, pendingInput.data() + offset, pendingInput.size() - offset);
            if (written > 0) {
                offset += static_cast<std::size_t>(written);
                continue;
            }
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written < 0 && errno == EAGAIN) {
                pendingInput.erase(pendingInput.begin(), pendingInput.begin() + static_cast<std::ptrdiff_t>(offset));
                if (writeSource && !writeSourceRunning) {
                    writeSourceRunning = true;
                    loop.resume(*writeSource);
                }
                return;
            }
            // Nothing accepted, or the terminal is gone: what waits can never arrive.
            offset = pendingInput.size();
        }
        pendingInput.clear();
        if (writeSource && writeSourceRunning) {
            writeSourceRunning = false;
            loop.suspend(*writeSource);
        }
    }

    void resize(int columns, int rows) {
        if (closed) {
            return;
        }
        winsize size = windowSize(columns, rows);
        ::ioctl(master, TIOCSWINSZ, &size);
    }

    void signal(int number) {
        if (!exitReported) {
            ::kill(pid, number);
        }
    }

    void watchExit(bool evenIfClosed) {
        if (exitSource) {
            loop.remove(*exitSource);
            exitSource.reset();
        }
        if (processFD >= 0) {
            exitSource = loop.watch(processFD, POLLIN, [this](short) { reap(); });
        }
        reap();
        // Without a process descriptor, only polling can tell the exit.
        if (evenIfClosed || processFD < 0) {
            startReapPolling(true, processFD < 0);
        }
    }

    void reap() {
        if (exitReported) {
            return;
        }
        int status = 0;
        pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        std::optional<Ending> ending;
        if (reaped == pid) {
            ending = Ending::fromWaitStatus(status);
        } else if (reaped < 0 && errno == ECHILD) {
            // Someone else reaped it and its status is lost. Reported as killed, so that the end
            // is still recorded rather than waited for for ever.
            ending = Ending::signalled(SIGKILL);
        }
        if (!ending) {
            return;
        }
        exitReported = true;
        if (exitSource) {
            loop.remove(*exitSource);
            exitSource.reset();
        }
        if (reapTimer) {
            loop.cancel(*reapTimer);
            reapTimer.reset();
        }
        if (onEnding) {
            onEnding(*ending);
        }
        if (outputEnded && !closed) {
            close();
        }
    }

    void startReapPolling(bool evenIfClosed, bool withoutLimit = false) {
        if (exitReported || reapTimer || (closed && !evenIfClosed)) {
            return;
        }
        ContinuousClock::Instant giveUp = clock->now() + reapPollLimit;
        scheduleReapPoll(giveUp, withoutLimit);
    }

    void scheduleReapPoll(ContinuousClock::Instant giveUp, bool withoutLimit) {
        reapTimer = loop.scheduleAfter(reapPollInterval, [this, giveUp, withoutLimit] {
            reapTimer.reset();
            reap();
            if (exitReported) {
                return;
            }
            if (withoutLimit || clock->now() < giveUp) {
                scheduleReapPoll(giveUp, withoutLimit);
                return;
            }
            Log::process.notice("{} closed its terminal and is still running; its exit is the process source's to report now",
                                pid);
        });
    }

    void close() {
        if (closed) {
            return;
        }
        closed = true;
        releaseDescriptors();
        if (exitReported) {
            return;
        }
        ::kill(pid, SIGHUP);
        // Nobody hears of the end any more, but the child is still reaped when it goes: a
        // hung-up child never stays behind as a zombie of a process that goes on.
        onEnding = nullptr;
        if (started) {
            reapSilently();
        }
    }

    void reapSilently() {
        if (processFD >= 0) {
            if (!exitSource) {
                exitSource = loop.watch(processFD, POLLIN, [this](short) { reap(); });
            }
            reap();
            return;
        }
        if (reapTimer) {
            loop.cancel(*reapTimer);
            reapTimer.reset();
        }
        scheduleReapPoll(clock->now(), true);
    }

    void drop() {
        if (closed) {
            return;
        }
        if (!exitReported) {
            ::kill(pid, SIGKILL);
            if (onEnding) {
                startReapPolling(false);
            }
        }
        closed = true;
        releaseDescriptors();
    }

    void releaseDescriptors() {
        pendingInput.clear();
        if (writeSource) {
            loop.remove(*writeSource);
            writeSource.reset();
            writeSourceRunning = false;
        }
        for (Reader& reader : readers) {
            if (reader.isLive) {
                loop.remove(reader.source);
                reader.isLive = false;
                reader.isSuspended = false;
            }
        }
        // The loop watches a descriptor only while its source exists, and removing a source is
        // immediate on this thread: nothing can use the descriptors past this point.
        closeTerminalDescriptors();
    }

    void closeTerminalDescriptors() {
        closeDescriptor(master);
        for (int& fd : pipes) {
            closeDescriptor(fd);
        }
    }

    const pid_t pid;
    int master;
    std::vector<int> pipes;
    int processFD;
    int wakeFD = -1;
    std::shared_ptr<const ContinuousClock> clock;

    mutable std::mutex mutex;
    std::deque<std::function<void()>> queued;
    bool ownerGone = false;
    std::thread::id threadID{};

    EventLoop loop;
    std::vector<std::uint8_t> buffer;
    std::vector<Reader> readers;
    std::optional<EventLoop::Handle> writeSource;
    std::optional<EventLoop::Handle> exitSource;
    std::optional<EventLoop::Handle> reapTimer;
    bool writeSourceRunning = false;
    bool readingPaused = false;
    Bytes pendingInput;
    bool started = false;
    bool closed = false;
    bool exitReported = false;
    OutputHandler onOutput;
    EndHandler onEnd;
    EndingHandler onEnding;
    int outputsOpen = 0;
    bool outputEnded = false;
};

std::shared_ptr<PseudoTerminal> PseudoTerminal::spawn(const std::string& executable, const std::vector<std::string>& arguments,
                                                      const std::vector<std::string>& environment,
                                                      const std::string& directory, int columns, int rows,
                                                      bool outputThroughPipes, bool startsRaw,
                                                      std::shared_ptr<const ContinuousClock> clock) {
    winsize size = windowSize(columns, rows);
    CStringArray argumentArray(arguments);
    CStringArray environmentArray(environment);
    ChildPlan plan{};
    plan.executable = executable.c_str();
    plan.arguments = argumentArray.data();
    plan.environment = environmentArray.data();
    plan.directory = directory.c_str();
    plan.outputWrite = -1;
    plan.errorWrite = -1;
    plan.startsRaw = startsRaw;
    plan.defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&plan.defaultAction.sa_mask);
    plan.defaultAction.sa_flags = 0;
    sigemptyset(&plan.emptySet);
    plan.highestDescriptor = highestDescriptor();

    int outputPipe[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    int master = -1;
    pid_t pid = -1;
    {
        std::unique_lock lock(spawnLock());
        if (outputThroughPipes) {
            if (::pipe2(outputPipe, O_CLOEXEC) != 0) {
                int code = errno;
                throw Failure::spawnFailed("pipe failed: " + errorText(code));
            }
            if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
                int code = errno;
                closeDescriptor(outputPipe[0]);
                closeDescriptor(outputPipe[1]);
                throw Failure::spawnFailed("pipe failed: " + errorText(code));
            }
            plan.outputWrite = outputPipe[1];
            plan.errorWrite = errorPipe[1];
        }
        pid = ::forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            runChild(plan);
        }
        int code = errno;
        if (pid < 0) {
            lock.unlock();
            for (int* fd : {&outputPipe[1], &errorPipe[1], &outputPipe[0], &errorPipe[0]}) {
                closeDescriptor(*fd);
            }
            throw Failure::spawnFailed("forkpty failed: " + errorText(code));
        }
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    closeDescriptor(outputPipe[1]);
    closeDescriptor(errorPipe[1]);

    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    if (startsRaw) {
        termios attributes{};
        if (::tcgetattr(master, &attributes) == 0) {
            makeRaw(attributes);
            ::tcsetattr(master, TCSANOW, &attributes);
        }
    }
    std::vector<int> pipes;
    if (outputThroughPipes) {
        pipes = {outputPipe[0], errorPipe[0]};
        for (int fd : pipes) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    // Taken while the child cannot have been reaped by anyone: it is ours and still unwaited.
    int processFD = openProcessDescriptor(pid);
    if (processFD >= 0) {
        ::fcntl(processFD, F_SETFD, FD_CLOEXEC);
    }
    if (!clock) {
        clock = std::make_shared<SystemContinuousClock>();
    }
    auto core = std::make_shared<Core>(pid, master, std::move(pipes), processFD, std::move(clock));
    std::thread([core] { Core::run(core); }).detach();
    return std::shared_ptr<PseudoTerminal>(new PseudoTerminal(pid, master, std::move(core)));
}

PseudoTerminal::PseudoTerminal(std::int32_t pid, int fd, std::shared_ptr<Core> core)
    : pid_(pid), fd_(fd), core_(std::move(core)) {}

PseudoTerminal::~PseudoTerminal() {
    core_->ownerLeft();
}

void PseudoTerminal::start(OutputHandler onOutput, EndHandler onEnd, EndingHandler onEnding) {
    core_->async([core = core_.get(), onOutput = std::move(onOutput), onEnd = std::move(onEnd),
                  onEnding = std::move(onEnding)]() mutable {
        core->start(std::move(onOutput), std::move(onEnd), std::move(onEnding));
    });
}

void PseudoTerminal::write(Bytes bytes) {
    core_->async([core = core_.get(), bytes = std::move(bytes)]() mutable { core->write(std::move(bytes)); });
}

void PseudoTerminal::resize(int columns, int rows) {
    core_->async([core = core_.get(), columns, rows] { core->resize(columns, rows); });
}

void PseudoTerminal::signal(int signal) {
    core_->async([core = core_.get(), signal] { core->signal(signal); });
}

void PseudoTerminal::resumeReading() {
    core_->async([core = core_.get()] { core->resumeReading(); });
}

void PseudoTerminal::close() {
    core_->async([core = core_.get()] { core->close(); });
}

void PseudoTerminal::drop() {
    core_->async([core = core_.get()] { core->drop(); });
}

void PseudoTerminal::settle() {
    if (core_->isCurrent()) {
        return;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable_any changed;
        bool ran = false;
    };
    auto done = std::make_shared<Done>();
    core_->async([done] {
        {
            std::lock_guard lock(done->mutex);
            done->ran = true;
        }
        done->changed.notify_all();
    });
    std::unique_lock lock(done->mutex);
    done->changed.wait(lock, Task::currentStopToken(), [&] { return done->ran; });
}

}  // namespace kestrow
