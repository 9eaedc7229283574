/*
 * Runs a function or a program in a forked child that has given up root, and reports how it ended
 * as one number. The public run functions go through runInChild(), which looks up the user, forks,
 * drops privileges in the child and waits in the parent. Because the work happens in the child,
 * its changes to memory and limits do not reach the caller; only the exit code comes back.
 */
#include "tests/support/RunAsNobody.h"

#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrow::testing {

namespace {

// These share the 0 to 255 range with the body's own results, so a body that must be told apart
// from them should avoid returning them.
constexpr int dropFailed = 125;
constexpr int bodyThrew = 124;
constexpr int cannotExecute = 127;

struct Identity {
    uid_t uid;
    gid_t gid;
};

// Looked up before forking: the child should do as little as it can before it runs the body.
Identity nobody() {
    const passwd* entry = getpwnam("nobody");
    if (entry == nullptr) {
        throw std::runtime_error("run as nobody: the user \"nobody\" does not exist");
    }
    return Identity{entry->pw_uid, entry->pw_gid};
}

bool dropTo(const Identity& identity) {
    // Without root there is nothing to give up, and the body runs as the current user.
    if (geteuid() != 0) {
        return true;
    }
    // The user id goes last, since changing groups needs root. Setting real, effective and saved
    // ids together leaves no way back.
    return setgroups(0, nullptr) == 0 && setresgid(identity.gid, identity.gid, identity.gid) == 0 &&
           setresuid(identity.uid, identity.uid, identity.uid) == 0;
}

int waitForExit(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("run as nobody: waitpid failed");
        }
    }
    if (WIFSIGNALED(status)) {
        // Follows the shell's convention: a child killed by SIGSEGV (11) gives 139.
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

int runInChild(const std::function<int()>& childMain) {
    Identity identity = nobody();
    std::fflush(nullptr);  // nothing buffered may be written twice
    pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("run as nobody: fork failed");
    }
    if (child == 0) {
        if (!dropTo(identity)) {
            _exit(dropFailed);
        }
        // Stays in force if the body throws. The exception must not escape, or the child would
        // unwind into its copy of the caller's stack.
        int code = bodyThrew;
        try {
            code = childMain();
        } catch (...) {
        }
        std::fflush(nullptr);
        // _exit: the test framework's and the sanitizers' exit handlers belong to the parent.
        _exit(code & 0xff);
    }
    return waitForExit(child);
}

}  // namespace

int runAsNobody(const std::function<int()>& body) {
    return runInChild(body);
}

bool setRoomForThreads(bool room) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NPROC, &limit) != 0) return false;
    // Lowers just the soft limit, so it can be raised to the hard one again without privileges.
    limit.rlim_cur = room ? limit.rlim_max : 0;
    return setrlimit(RLIMIT_NPROC, &limit) == 0;
}

int runAsNobodyOutOfThreads(const std::function<int()>& body) {
    // The limit is set after the drop, as Linux does not hold root to it.
    return runInChild([&] { return setRoomForThreads(false) ? body() : dropFailed; });
}

int runCommandAsNobody(const std::vector<std::string>& argv) {
    if (argv.empty()) {
        throw std::invalid_argument("run as nobody: no program given");
    }
    // Built before the fork; the pointers lead into argv, which outlives the wait. execv needs the
    // closing null and returns only on failure.
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    return runInChild([&] {
        execv(arguments[0], arguments.data());
        return cannotExecute;
    });
}

bool giveTreeTo(const std::filesystem::path& root, uid_t uid, gid_t gid) {
    // lchown changes a link itself, not its target. The first failure stops the walk, leaving
    // earlier entries changed.
    if (::lchown(root.c_str(), uid, gid) != 0) return false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (::lchown(entry.path().c_str(), uid, gid) != 0) return false;
    }
    return true;
}

}  // namespace kestrow::testing
