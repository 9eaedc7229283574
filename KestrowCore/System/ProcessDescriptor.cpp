#include "KestrowCore/System/ProcessDescriptor.h"

#include <cerrno>
#include <sys/syscall.h>
#include <unistd.h>

namespace kestrow {

// Through syscall(): glibc's own wrappers are newer than some systems this builds on.
int openProcessDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int signalThroughProcessDescriptor(int fd, int signal) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0));
#else
    (void)fd;
    (void)signal;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace kestrow
