// Spawning a child on a new pseudo-terminal: everything made before the child starts, and what it
// does before it runs the program.

#include "KestrowCore/Hosting/PseudoTerminal+Core.h"

#include "KestrowCore/System/ChildStack.h"
#include "KestrowCore/System/ProcessDescriptor.h"
#include "KestrowCore/System/SystemError.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <termios.h>

namespace kestrow {

namespace {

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

// Everything the child needs, made before it starts: it runs in this process's memory, so it
// only reads this and calls async-signal-safe functions.
struct ChildPlan {
    const char* executable;
    char* const* arguments;
    char* const* environment;
    const char* directory;
    int terminal;
    int outputWrite;
    int errorWrite;
    struct sigaction defaultAction;
    sigset_t emptySet;
    int highestDescriptor;
};

// The functions the child runs are not instrumented: the sanitizers' runtime would take its stack
// for its thread's, which it is not.

[[gnu::no_sanitize_address]] bool becomeTerminal(const ChildPlan& plan) {
    return ::dup2(plan.terminal, STDIN_FILENO) == STDIN_FILENO &&
           ::dup2(plan.outputWrite >= 0 ? plan.outputWrite : plan.terminal, STDOUT_FILENO) == STDOUT_FILENO &&
           ::dup2(plan.errorWrite >= 0 ? plan.errorWrite : plan.terminal, STDERR_FILENO) == STDERR_FILENO;
}

[[gnu::no_sanitize_address]] int runChild(void* argument) {
    const ChildPlan& plan = *static_cast<const ChildPlan*>(argument);
    // This process's handlers must not run here, on memory it shares: every signal was blocked
    // before the clone, and is unblocked only once its disposition is the default.
    ChildStack::takeDefaultSignals(plan.defaultAction);
    // A session of its own whose controlling terminal is the new one, as a login on it would be.
    if (::setsid() < 0 || ::ioctl(plan.terminal, TIOCSCTTY, 0) != 0 || !becomeTerminal(plan)) {
        ::_exit(127);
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

std::shared_ptr<PseudoTerminal> PseudoTerminal::spawn(const std::string& executable, const std::vector<std::string>& arguments,
                                                      const std::vector<std::string>& environment,
                                                      const std::string& directory, int columns, int rows,
                                                      bool outputThroughPipes, bool startsRaw,
                                                      std::shared_ptr<const ContinuousClock> clock) {
    winsize size = pseudoterminal::windowSize(columns, rows);
    CStringArray argumentArray(arguments);
    CStringArray environmentArray(environment);
    ChildPlan plan{};
    plan.executable = executable.c_str();
    plan.arguments = argumentArray.data();
    plan.environment = environmentArray.data();
    plan.directory = directory.c_str();
    plan.outputWrite = -1;
    plan.errorWrite = -1;
    plan.defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&plan.defaultAction.sa_mask);
    plan.defaultAction.sa_flags = 0;
    sigemptyset(&plan.emptySet);
    plan.highestDescriptor = highestDescriptor();

    int outputPipe[2] = {-1, -1};
    int errorPipe[2] = {-1, -1};
    int master = -1;
    int terminal = -1;
    pid_t pid = -1;
    const auto closeAll = [&] {
        for (int* fd : {&outputPipe[1], &errorPipe[1], &outputPipe[0], &errorPipe[0], &master, &terminal}) {
            pseudoterminal::closeDescriptor(*fd);
        }
    };
    {
        std::unique_lock lock(spawnLock());
        if (outputThroughPipes && (::pipe2(outputPipe, O_CLOEXEC) != 0 || ::pipe2(errorPipe, O_CLOEXEC) != 0)) {
            int code = errno;
            closeAll();
            throw Failure::spawnFailed("pipe failed: " + errorText(code));
        }
        plan.outputWrite = outputPipe[1];
        plan.errorWrite = errorPipe[1];
        if (::openpty(&master, &terminal, nullptr, nullptr, &size) != 0) {
            int code = errno;
            closeAll();
            throw Failure::spawnFailed("forkpty failed: " + errorText(code));
        }
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(terminal, F_SETFD, FD_CLOEXEC);
        // Raw before the program runs, so that it never reads the cooked settings.
        if (startsRaw) {
            termios attributes{};
            if (::tcgetattr(terminal, &attributes) == 0) {
                makeRaw(attributes);
                ::tcsetattr(terminal, TCSANOW, &attributes);
            }
        }
        plan.terminal = terminal;
        // Not a fork, which would copy the whole application's page tables for each viewer. The
        // start returns once the child has run its program or ended, so it holds the terminal as
        // its controlling one before a close here could hang it up.
        int code = 0;
        pid = ChildStack::start(runChild, &plan, code);
        if (pid < 0) {
            lock.unlock();
            closeAll();
            throw Failure::spawnFailed("forkpty failed: " + errorText(code));
        }
    }
    pseudoterminal::closeDescriptor(terminal);
    pseudoterminal::closeDescriptor(outputPipe[1]);
    pseudoterminal::closeDescriptor(errorPipe[1]);

    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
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
    return std::shared_ptr<PseudoTerminal>(new PseudoTerminal(pid, master, std::move(core)));
}

}  // namespace kestrow
