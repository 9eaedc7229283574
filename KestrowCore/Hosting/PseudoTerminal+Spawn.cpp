// Spawning a child on a new pseudo-terminal: everything made before the fork, and what the child
// does before it runs the program.

#include "KestrowCore/Hosting/PseudoTerminal+Core.h"

#include "KestrowCore/System/ProcessDescriptor.h"
#include "KestrowCore/System/SystemError.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <pty.h>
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
    // Closed by the exec: the parent waits on it until the child runs the program.
    int execWrite;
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
    // No descriptor of the application but the terminal reaches the program; the exec pipe
    // moves to 3 and closes with the exec.
    ::dup2(plan.execWrite, 3);
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    if (::syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
        for (int fd = 4; fd <= plan.highestDescriptor; ++fd) {
            ::close(fd);
        }
    }
    ::execve(plan.executable, plan.arguments, plan.environment);
    ::_exit(127);
}

// Returns once the child has run its program (or ended): until then it may not yet hold the
// terminal as its controlling one, and a terminal closed meanwhile would not hang it up.
void waitForExec(int execRead) {
    char ignored = 0;
    while (::read(execRead, &ignored, 1) < 0 && errno == EINTR) {
    }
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
    int execPipe[2] = {-1, -1};
    {
        std::unique_lock lock(spawnLock());
        if (::pipe2(execPipe, O_CLOEXEC) != 0) {
            int code = errno;
            throw Failure::spawnFailed("pipe failed: " + errorText(code));
        }
        plan.execWrite = execPipe[1];
        if (outputThroughPipes) {
            if (::pipe2(outputPipe, O_CLOEXEC) != 0) {
                int code = errno;
                pseudoterminal::closeDescriptor(execPipe[0]);
                pseudoterminal::closeDescriptor(execPipe[1]);
                throw Failure::spawnFailed("pipe failed: " + errorText(code));
            }
            if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
                int code = errno;
                pseudoterminal::closeDescriptor(execPipe[0]);
                pseudoterminal::closeDescriptor(execPipe[1]);
                pseudoterminal::closeDescriptor(outputPipe[0]);
                pseudoterminal::closeDescriptor(outputPipe[1]);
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
            for (int* fd : {&outputPipe[1], &errorPipe[1], &outputPipe[0], &errorPipe[0], &execPipe[0], &execPipe[1]}) {
                pseudoterminal::closeDescriptor(*fd);
            }
            throw Failure::spawnFailed("forkpty failed: " + errorText(code));
        }
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
    }
    pseudoterminal::closeDescriptor(outputPipe[1]);
    pseudoterminal::closeDescriptor(errorPipe[1]);
    pseudoterminal::closeDescriptor(execPipe[1]);
    waitForExec(execPipe[0]);
    pseudoterminal::closeDescriptor(execPipe[0]);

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
    return std::shared_ptr<PseudoTerminal>(new PseudoTerminal(pid, master, std::move(core)));
}

}  // namespace kestrow
