/*
 * Checks what the inspector tells about processes by starting real ones in known states and
 * comparing its answers with what the test knows about them. Most tests start a shell or a sleep
 * through Child, which ends the whole process group afterwards. Since a new process takes a moment
 * to reach the state wanted, they poll with eventually before looking at details. Parsing of
 * command lines and names is tested on plain strings, without processes.
 */
#include "KestrowCore/System/SystemProcessInspector.h"

#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/FileSystemReading.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;
using namespace std::string_literals;

using testing::eventually;

// The state is the letter two places after the last closing parenthesis, as a program's name may
// contain some itself: in "12 (a) b) S 1" the last one gives S. A process that is gone leaves the
// text empty and gives '-'.
char stateOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() ? '-' : text[end + 2];
}

// A child of this test in a process group of its own; killed with its whole group and reaped
// when the value goes.
class Child {
public:
    // Starts argv[0] as given, without a search in PATH, so it must be a path. The optional folder
    // becomes the working directory of the child alone.
    explicit Child(const std::vector<std::string>& argv, const std::optional<fs::path>& folder = std::nullopt) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (folder) {
            posix_spawn_file_actions_addchdir_np(&actions, folder->c_str());
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Zero makes the child the leader of a new group whose id is its own pid. The destructor
        // depends on this to reach the whole group through -pid_.
        posix_spawnattr_setpgroup(&attributes, 0);
        std::vector<char*> arguments;
        for (const std::string& argument : argv) {
            // posix_spawn asks for pointers to non-const text but does not change it. The pointers
            // stay valid because argv outlives the call.
            arguments.push_back(const_cast<char*>(argument.c_str()));
        }
        arguments.push_back(nullptr);
        int error = posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, arguments.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // The error is the return value, not errno. Both spawn objects are released before the
        // throw, and since the destructor does not run for a value that was never finished, kill
        // is not called with a pid_ of 0, which would hit the test's own group.
        if (error != 0) {
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    // The negative id signals the group, so programs started by a shell go as well. Killing has to
    // come first, or waitpid would block until the child ends by itself. Only the direct child can
    // be reaped here.
    ~Child() {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same id a second time, when it may already belong to another
    // process.
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

class SystemProcessInspectorTest : public ::testing::Test {
protected:
    SystemProcessInspector inspector;
    TempDir temp{"kestrow-proc"};
};

TEST_F(SystemProcessInspectorTest, DescribesARunningChild) {
    auto before = std::chrono::system_clock::now();
    Child child({"/bin/sleep", "30"}, temp.path());
    ASSERT_TRUE(eventually([&] { return inspector.arguments(child.pid()) == std::vector<std::string>{"/bin/sleep", "30"}; }));

    std::vector<RunningProcess> found = inspector.processes({"sleep"});
    // Other programs named sleep may be running on the machine, so the child is picked out by its
    // pid and the size of the list is not checked.
    auto process = std::find_if(found.begin(), found.end(), [&](const auto& each) { return each.pid == child.pid(); });
    ASSERT_NE(process, found.end());
    EXPECT_EQ(process->parent, ::getpid());
    ASSERT_TRUE(process->executable);
    EXPECT_EQ(process->executable->filename(), "sleep");
    EXPECT_EQ(process->workingDirectory, asFolderPath(temp.path()));

    // Start times come from the kernel's ticks since boot, so two readings agree exactly and
    // lie within the second the boot time is rounded to.
    ASSERT_TRUE(process->startedAt);
    EXPECT_EQ(inspector.startTime(child.pid()), process->startedAt);
    // The difference is taken without its sign, because rounding of the boot time can put the
    // start slightly before the moment noted above.
    EXPECT_LT(std::chrono::abs(*process->startedAt - before), std::chrono::seconds(2));

    EXPECT_EQ(inspector.parent(child.pid()), ::getpid());
    std::optional<std::uint64_t> ticks = inspector.startTicks(child.pid());
    ASSERT_TRUE(ticks);
    // This process started before its child. Equality is allowed because a tick is coarse enough
    // for both to fall into the same one.
    EXPECT_LE(inspector.startTicks(::getpid()), ticks);
    EXPECT_TRUE(inspector.isAnswering());
}

TEST_F(SystemProcessInspectorTest, ReadsProgramNamesWithBlanksAndParentheses) {
    // The kernel's name of a program is its file name, and /proc/PID/stat puts it in parentheses.
    fs::path odd = temp / "odd) 1 2 (x";
    // A program started through a link goes by the link's name, so no copy of sleep is needed.
    fs::create_symlink("/bin/sleep", odd);
    Child child({odd.string(), "30"});
    ASSERT_TRUE(eventually([&] { return inspector.arguments(child.pid()) == std::vector{odd.string(), "30"s}; }));
    EXPECT_EQ(inspector.parent(child.pid()), ::getpid());
    EXPECT_TRUE(inspector.startTime(child.pid()));
}

TEST_F(SystemProcessInspectorTest, ArgumentsKeepEmptyAndNonAsciiWords) {
    // The trailing ":" gives the shell something to do after sleep. Without it, some shells
    // replace themselves with the last command, and the arguments would become those of sleep. The
    // empty word and the one after it are the script's $0 and $1.
    Child child({"/bin/sh", "-c", "sleep 30; :", "", "ünï"});
    std::optional<std::vector<std::string>> arguments;
    // Until the program has started, the child still shows this test's arguments.
    ASSERT_TRUE(eventually([&] {
        arguments = inspector.arguments(child.pid());
        return arguments && !arguments->empty() && arguments->front() == "/bin/sh";
    }));
    EXPECT_THAT(*arguments, ElementsAre("/bin/sh", "-c", "sleep 30; :", "", "ünï"));
}

TEST(SystemProcessInspectorParsingTest, CommandLineContents) {
    struct Case {
        std::string contents;
        std::vector<std::string> words;
    };
    // Each NUL ends a word. Two in a row therefore give an empty word, while the last one does not
    // start another. The s suffix keeps the NULs in the string, which would otherwise end at the
    // first. Bytes that are not UTF-8 come out as the replacement character.
    const std::vector<Case> cases = {
        {"/bin/sh\0-c\0\0ünï\0"s, {"/bin/sh", "-c", "", "ünï"}},
        {"", {}},
        // A process that wrote over its argument area, without the final NUL.
        {"nginx: worker process", {"nginx: worker process"}},
        {"\xff\0"s, {"\xEF\xBF\xBD"}},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(SystemProcessInspector::argumentsInCommandLine(each.contents), each.words) << each.contents;
    }
}

TEST(SystemProcessInspectorParsingTest, NameMatchesWholeComponents) {
    struct Case {
        std::string path;
        std::set<std::string> names;
        bool matches;
    };
    // A name may match any component, not just the last, so a program inside the folder
    // claude-code counts. Case matters and a mere beginning is not enough. Doubled or trailing
    // slashes make empty components, which do not match even an empty name.
    const std::vector<Case> cases = {
        {"/usr/local/bin/claude", {"claude"}, true},
        {"/opt/claude-code/bin/node", {"codex", "claude-code"}, true},
        {"/usr/bin/claudette", {"claude"}, false},
        {"/usr/bin/Claude", {"claude"}, false},
        {"//usr//bin/", {""}, false},
        {"/usr/bin/claude", {}, false},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(SystemProcessInspector::nameMatches(each.path, each.names), each.matches) << each.path;
    }
    EXPECT_THAT(SystemProcessInspector().processes({}), IsEmpty());
}

TEST_F(SystemProcessInspectorTest, ZombieAndGoneProcessesAnswerAbsent) {
    // Until it is waited for, a child that has exited stays a zombie. That keeps the state stable
    // for as long as the checks need it.
    pid_t zombie = ::fork();
    ASSERT_GE(zombie, 0);
    if (zombie == 0) {
        ::_exit(0);
    }
    ASSERT_TRUE(eventually([&] { return stateOf(zombie) == 'Z'; }));
    EXPECT_EQ(inspector.startTime(zombie), std::nullopt);
    EXPECT_EQ(inspector.startTicks(zombie), std::nullopt);
    EXPECT_EQ(inspector.arguments(zombie), std::nullopt);
    // The parent is the one thing still answered for a zombie. Start time and arguments count as
    // absent although the process still has its entry in /proc.
    EXPECT_EQ(inspector.parent(zombie), ::getpid());
    EXPECT_THAT(inspector.openFiles(zombie, true), IsEmpty());
    // The child was forked without starting another program, so it would be found under the test
    // program's name if zombies were listed.
    auto listed = inspector.processes({"KestrowCoreTests"});
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [&](const auto& each) { return each.pid == zombie; }));

    ::waitpid(zombie, nullptr, 0);
    // Now reaped, the process has no entry at all, and the parent becomes absent like the rest.
    // None of the calls may throw for it.
    EXPECT_EQ(inspector.startTime(zombie), std::nullopt);
    EXPECT_EQ(inspector.parent(zombie), std::nullopt);
    EXPECT_EQ(inspector.startTicks(zombie), std::nullopt);
    EXPECT_EQ(inspector.arguments(zombie), std::nullopt);
    EXPECT_THAT(inspector.openFiles(zombie, true), IsEmpty());
    EXPECT_THAT(inspector.descendants(zombie), IsEmpty());
    // These ids have special meanings in calls such as kill and waitpid, but name no process that
    // could be described.
    for (pid_t impossible : {0, -1}) {
        EXPECT_EQ(inspector.startTime(impossible), std::nullopt);
        EXPECT_EQ(inspector.arguments(impossible), std::nullopt);
    }
}

TEST_F(SystemProcessInspectorTest, OpenFilesAreRegularFilesWithANameEachOnce) {
    fs::path kept = temp.write("kept.txt", "x");
    fs::path removed = temp.write("removed.txt", "x");
    // Two descriptors for the same file, which must still be given once.
    int first = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
    int second = ::open(kept.c_str(), O_RDONLY | O_CLOEXEC);
    int deleted = ::open(removed.c_str(), O_RDONLY | O_CLOEXEC);
    // The descriptor stays open after the file loses its name. The kernel then shows the old path
    // with " (deleted)" added, which is why the check below compares beginnings and not whole
    // paths.
    fs::remove(removed);
    int folder = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
    int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    std::vector<fs::path> files = inspector.openFiles(::getpid(), false);
    EXPECT_EQ(std::count(files.begin(), files.end(), kept), 1);
    for (const fs::path& file : files) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_FALSE(file.string().starts_with(removed.string())) << file;
    }
    for (int fd : {first, second, deleted, folder, pipeEnds[0], pipeEnds[1], socket}) {
        ::close(fd);
    }
}

TEST_F(SystemProcessInspectorTest, OpenFilesOfDescendants) {
    fs::path mine = temp.write("mine.txt", "x");
    fs::path theirs = temp.write("theirs.txt", "x");
    // The shell holds `mine`; its child inherits it and holds `theirs` as well.
    Child shell({"/bin/sh", "-c", "exec 3<\"$0\"; /bin/sh -c 'exec 4<\"$0\"; exec sleep 30' \"$1\" & wait", mine.string(),
                 theirs.string()});
    // Only the test's own files count: the shells also inherit whatever this test process was
    // started with.
    auto opened = [&](bool descendantsToo) {
        std::vector<fs::path> files = inspector.openFiles(shell.pid(), descendantsToo);
        std::erase_if(files, [&](const fs::path& file) { return file.parent_path() != mine.parent_path(); });
        return files;
    };
    // Two files show up only after the inner shell has opened theirs, so this also waits until
    // both processes are ready.
    ASSERT_TRUE(eventually([&] { return opened(true).size() >= 2; }));
    std::vector<fs::path> all = opened(true);
    EXPECT_EQ(std::count(all.begin(), all.end(), mine), 1) << "a file held by two processes is given once";
    EXPECT_EQ(std::count(all.begin(), all.end(), theirs), 1);
    EXPECT_THAT(opened(false), ElementsAre(mine));
}

TEST_F(SystemProcessInspectorTest, DescendantsAreBreadthFirstWithoutTheRoots) {
    // The first child's own child starts before the second child (the first child marks that
    // with a file, made without starting a program), so its id comes earlier: only a walk by
    // levels puts the second child before it.
    fs::path marker = temp / "marker";
    // The inner shell starts a sleep and then creates the marker. The outer one loops on the
    // builtin ":" until the marker exists, which uses up no process ids, and only then starts its
    // own sleep. That makes three descendants.
    Child root({"/bin/sh", "-c",
                "/bin/sh -c 'sleep 30 & : > \"$0\"; wait' \"$0\" & while [ ! -e \"$0\" ]; do :; done; sleep 30 & wait",
                marker.string()});
    std::vector<std::int32_t> found;
    ASSERT_TRUE(eventually([&] {
        found = inspector.descendants(root.pid());
        return found.size() == 3;
    }));
    EXPECT_EQ(inspector.parent(found[0]), root.pid());
    EXPECT_EQ(inspector.parent(found[1]), root.pid());
    // The grandchild comes last although it started before found[1]. Going by process id or depth
    // first would put it in second place.
    EXPECT_EQ(inspector.parent(found[2]), found[0]);

    // found[0] is given as a root and is also a descendant of the other root, and it is left out.
    // found[2] can be reached from both roots but appears once.
    EXPECT_THAT(inspector.descendantsOfAny({root.pid(), found[0]}), ElementsAre(found[1], found[2]));
    EXPECT_THAT(inspector.descendantsOfAny({}), IsEmpty());
}

TEST_F(SystemProcessInspectorTest, AnotherUsersDescriptorsAreRefused) {
    // Taken before switching users, so that it names this test process as the one to be inspected.
    pid_t owner = ::getpid();
    int result = testing::runAsNobody([&] {
        SystemProcessInspector inspector;
        try {
            inspector.openFiles(owner, false);
            // No exception gives 1, and an error from another call or with another code gives 2. A
            // refusal must be told as an error, since an empty list would look like a process
            // without open files.
            return 1;
        } catch (const SystemError& error) {
            return error.operation() == "opendir" && error.code() == EACCES ? 0 : 2;
        }
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace kestrow
