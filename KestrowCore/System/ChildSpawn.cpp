#include "KestrowCore/System/ChildSpawn.h"

#include "KestrowCore/System/ChildStack.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrow {

namespace {

std::vector<char*> cStrings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Everything the child needs, made before it starts: it runs in this process's memory, so it
// only reads this, calls async-signal-safe functions and writes nothing but `failure`.
struct ChildPlan {
    const char* executable;
    char* const* arguments;
    char* const* environment;
    const char* directory;
    int descriptors[3];
    int deathSignal;
    pid_t parent;
    struct sigaction defaultAction;
    sigset_t emptySet;
    std::atomic<int> failure;
};

// The functions the child runs are not instrumented: the sanitizers' runtime would take its stack
// for its thread's, which it is not.

[[gnu::no_sanitize_address]] [[noreturn]] void failChild(ChildPlan& plan) {
    plan.failure.store(errno != 0 ? errno : ECHILD, std::memory_order_relaxed);
    ::_exit(127);
}

// Makes `from` the child's descriptor `to`; one that already is keeps it across the exec.
[[gnu::no_sanitize_address]] bool placeDescriptor(int from, int to) {
    if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
    return ::dup2(from, to) == to;
}

[[gnu::no_sanitize_address]] int runChild(void* argument) {
    ChildPlan& plan = *static_cast<ChildPlan*>(argument);
    // This process's handlers must not run here, on memory it shares: every signal was blocked
    // before the clone, and is unblocked only once its disposition is the default.
    ChildStack::takeDefaultSignals(plan.defaultAction);
    if (::setpgid(0, 0) != 0) failChild(plan);
    if (plan.deathSignal != 0) {
        if (::prctl(PR_SET_PDEATHSIG, plan.deathSignal) != 0) failChild(plan);
        // This side may have ended before the request took hold: then nothing would send it.
        if (::getppid() != plan.parent) ::_exit(127);
    }
    for (int target = 0; target < 3; ++target) {
        if (!placeDescriptor(plan.descriptors[target], target)) failChild(plan);
    }
    if (plan.directory && ::chdir(plan.directory) != 0) failChild(plan);
    // Whatever else this process has open (without close-on-exec) stays here.
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) != 0) failChild(plan);
    ::sigprocmask(SIG_SETMASK, &plan.emptySet, nullptr);
    ::execve(plan.executable, plan.arguments, plan.environment);
    failChild(plan);
}

}  // namespace

int ChildSpawn::start(pid_t& pid) const {
    std::vector<std::string> argumentTexts{executable.string()};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts;
    environmentTexts.reserve(environment.size());
    for (const auto& [name, value] : environment) {
        environmentTexts.push_back(name + "=" + value);
    }
    std::vector<char*> argv = cStrings(argumentTexts);
    std::vector<char*> envp = cStrings(environmentTexts);

    int nullInput = -1;
    if (standardInput < 0) {
        nullInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (nullInput < 0) return errno;
    }
    ChildPlan plan{};
    plan.executable = executable.c_str();
    plan.arguments = argv.data();
    plan.environment = envp.data();
    plan.directory = workingDirectory ? workingDirectory->c_str() : nullptr;
    plan.descriptors[0] = standardInput >= 0 ? standardInput : nullInput;
    plan.descriptors[1] = standardOutput;
    plan.descriptors[2] = standardError;
    plan.deathSignal = deathSignal.value_or(0);
    plan.parent = ::getpid();
    plan.defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&plan.defaultAction.sa_mask);
    sigemptyset(&plan.emptySet);

    int result = 0;
    // Returns once the child has run the program or ended.
    const pid_t child = ChildStack::start(runChild, &plan, result);
    if (child > 0) {
        if (const int failure = plan.failure.load(std::memory_order_relaxed); failure != 0) {
            result = failure;
        }
        if (result != 0) {
            while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
            }
        } else {
            pid = child;
        }
    }
    if (nullInput >= 0) ::close(nullInput);
    return result;
}

}  // namespace kestrow
