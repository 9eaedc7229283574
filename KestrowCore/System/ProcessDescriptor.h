#pragma once

#include <sys/types.h>

namespace kestrow {

// A pidfd for the process (close-on-exec): readable once the process has exited, and a way to
// signal exactly that process even after its id was reused. -1 when the kernel offers none or the
// process is gone; errno tells why.
int openProcessDescriptor(pid_t pid);

// Sends the signal through a pidfd; 0 or -1 with errno, as kill() answers.
int signalThroughProcessDescriptor(int fd, int signal);

}  // namespace kestrow
