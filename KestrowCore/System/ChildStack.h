#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/types.h>

namespace kestrow {

// The stack of a child that shares this process's memory (a clone with CLONE_VM and
// CLONE_VFORK, as posix_spawn makes its children) until it runs its program, and the start of
// such a child: no copy of the application's page tables, and no page faulted in afterwards.
class ChildStack {
public:
    static constexpr std::size_t size = 256 * 1024;

    // Runs `run(plan)` as such a child and returns once it has run its program or ended: its pid,
    // or -1 with `error` set (0 otherwise). Every signal is blocked in this thread meanwhile, so
    // that none of this process's handlers runs on the memory the child shares; the child
    // unblocks them once it has taken the defaults (takeDefaultSignals).
    static pid_t start(int (*run)(void*), void* plan, int& error) {
        ChildStack stack;
        if (!stack.isMapped()) {
            error = errno;
            return -1;
        }
        sigset_t everySignal, before;
        sigfillset(&everySignal);
        ::pthread_sigmask(SIG_SETMASK, &everySignal, &before);
        const pid_t child = ::clone(run, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, plan);
        error = child < 0 ? errno : 0;
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return child;
    }

    // In the child: every signal but the two that cannot be caught back at `defaultAction` (a
    // SIG_DFL action made before the start). Not instrumented, as nothing the child runs is.
    [[gnu::no_sanitize_address]] static void takeDefaultSignals(const struct sigaction& defaultAction) {
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP) {
                ::sigaction(signal, &defaultAction, nullptr);
            }
        }
    }

    ChildStack() : base_(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0)) {}
    ~ChildStack() {
        if (isMapped()) ::munmap(base_, size);
    }
    ChildStack(const ChildStack&) = delete;
    ChildStack& operator=(const ChildStack&) = delete;

    bool isMapped() const { return base_ != MAP_FAILED; }
    // Stacks grow down on every architecture this runs on.
    void* top() const { return static_cast<char*>(base_) + size; }

private:
    void* base_;
};

}  // namespace kestrow
