// Spawning a child on a new pseudo-terminal: everything made before the child starts, and what
// the child does before it runs the program.
//
// The child shares the application's memory until it runs the program (a clone with CLONE_VM
// and CLONE_VFORK, as posix_spawn makes its children), rather than getting a copy of it: a fork
// of a large process copies its page tables and leaves every page it writes afterwards to be
// copied again, which a start taking back hundreds of sessions paid for each one.

#include "KestrowCore/Hosting/PseudoTerminal+Core.h"

#include "KestrowCore/System/MemorySharingClone.h"
#include "KestrowCore/System/ProcessDescriptor.h"
#include "KestrowCore/System/SystemError.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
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

// Everything the child needs, made before it starts: it runs in the application's memory, so it
// only reads this and calls async-signal-safe functions, and writes nothing but its own stack.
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

// Not instrumented: the sanitizers' runtime would take this stack for its thread's, which it is not.
[[gnu::no_sanitize_address]] int runChild(void* argument) {
    const ChildPlan& plan = *static_cast<const ChildPlan*>(argument);
    // The application's handlers must not run here, on memory it shares: every signal was
    // blocked before the clone, and is unblocked only once its disposition is the default.
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) {
            ::sigaction(signal, &plan.defaultAction, nullptr);
        }
    }
    // A session of its own, the new terminal its controlling one and its standard descriptors.
    if (::setsid() < 0 || ::ioctl(plan.terminal, TIOCSCTTY, 0) != 0) {
        ::_exit(1);
    }
    ::dup2(plan.terminal, STDIN_FILENO);
    ::dup2(plan.outputWrite >= 0 ? plan.outputWrite : plan.terminal, STDOUT_FILENO);
    ::dup2(plan.errorWrite >= 0 ? plan.errorWrite : plan.terminal, STDERR_FILENO);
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


// A new pseudo-terminal pair, both sides close-on-exec (so that no other spawn of the
// application hands them on), sized and, when asked, in raw mode from the start.
void openTerminal(int& master, int& terminal, const winsize& size, bool startsRaw) {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        int code = errno;
        pseudoterminal::closeDescriptor(master);
        throw PseudoTerminal::Failure::spawnFailed("openpty failed: " + errorText(code));
    }
    terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) {
        int code = errno;
        pseudoterminal::closeDescriptor(master);
        throw PseudoTerminal::Failure::spawnFailed("openpty failed: " + errorText(code));
    }
    ::ioctl(terminal, TIOCSWINSZ, &size);
    if (startsRaw) {
        termios attributes{};
        if (::tcgetattr(terminal, &attributes) == 0) {
            makeRaw(attributes);
            ::tcsetattr(terminal, TCSANOW, &attributes);
        }
    }
}

// Starts the child; it has run its program (or ended) when this returns, so it holds the
// terminal as its controlling one and a terminal closed from now on hangs it up.
pid_t startChild(ChildPlan& plan) {
    const pid_t pid = cloneSharingMemory(runChild, &plan);
    if (pid < 0) {
        int code = errno;
        throw PseudoTerminal::Failure::spawnFailed("clone failed: " + errorText(code));
    }
    return pid;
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
    const auto closeAll = [&] {
        for (int* fd : {&outputPipe[0], &outputPipe[1], &errorPipe[0], &errorPipe[1], &master, &terminal}) {
            pseudoterminal::closeDescriptor(*fd);
        }
    };
    if (outputThroughPipes) {
        if (::pipe2(outputPipe, O_CLOEXEC) != 0 || ::pipe2(errorPipe, O_CLOEXEC) != 0) {
            int code = errno;
            closeAll();
            throw Failure::spawnFailed("pipe failed: " + errorText(code));
        }
        plan.outputWrite = outputPipe[1];
        plan.errorWrite = errorPipe[1];
    }
    pid_t pid = -1;
    try {
        openTerminal(master, terminal, size, startsRaw);
        plan.terminal = terminal;
        pid = startChild(plan);
    } catch (const Failure&) {
        closeAll();
        throw;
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
