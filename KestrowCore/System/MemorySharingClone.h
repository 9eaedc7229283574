#pragma once

#include <sys/types.h>

namespace kestrow {

// Starts `child(argument)` in a new process that shares this process's memory until it runs its
// program (a clone with CLONE_VM and CLONE_VFORK, as posix_spawn makes its children), on a stack
// of its own, and returns once the child has run its program or ended. A fork of a large process
// would copy its page tables and leave every page written afterwards to be copied again.
//
// Every signal is blocked in this thread around the clone, so no handler of this process runs on
// the shared memory: the child sets each disposition to the default before it unblocks them.
// The child only reads what `argument` points to and calls async-signal-safe functions.
// The child's pid, or -1 with errno set.
pid_t cloneSharingMemory(int (*child)(void*), void* argument);

}  // namespace kestrow
