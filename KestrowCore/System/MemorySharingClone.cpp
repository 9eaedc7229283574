#include "KestrowCore/System/MemorySharingClone.h"

#include <cerrno>
#include <csignal>

#include <sched.h>
#include <sys/mman.h>

namespace kestrow {

namespace {

// The child's stack while it shares this process's memory, until it runs the program.
class ChildStack {
public:
    static constexpr std::size_t size = 256 * 1024;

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

}  // namespace

pid_t cloneSharingMemory(int (*child)(void*), void* argument) {
    ChildStack stack;
    if (!stack.isMapped()) return -1;
    sigset_t everySignal, before;
    sigfillset(&everySignal);
    ::pthread_sigmask(SIG_SETMASK, &everySignal, &before);
    const pid_t pid = ::clone(child, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, argument);
    const int code = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = code;
    return pid;
}

}  // namespace kestrow
