#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kestrow::testing {

// Tests run as root, which ignores file modes. A test of a refused permission runs its subject in
// a forked child that first drops to the user "nobody" (its group, no supplementary groups); run
// unprivileged, the child keeps the current user, whom the modes already bind.
//
// The child reports only through its exit code: the body's return value (0 to 255), 128 plus the
// signal number when it was killed, 125 when dropping the privileges failed, 124 when the body
// threw. Assertions inside the body do not reach the test; return a code and check it outside.
int runAsNobody(const std::function<int()>& body);

// runAsNobody with the account's process limit (RLIMIT_NPROC) at none: every thread or process
// the body starts fails as when the account has used all it may have (EAGAIN), which root never
// sees. setRoomForThreads(true) lifts the limit again inside the body; false on failure.
int runAsNobodyOutOfThreads(const std::function<int()>& body);
bool setRoomForThreads(bool room);

// Runs a program (argv[0] is its path, no PATH search) as "nobody"; 127 when it cannot be executed.
int runCommandAsNobody(const std::vector<std::string>& argv);

// Gives a folder and everything in it (links themselves, not what they point to) to another
// account, for a test that runs its subject as that account. False on the first entry that
// could not be given.
bool giveTreeTo(const std::filesystem::path& root, uid_t uid, gid_t gid);

}  // namespace kestrow::testing
