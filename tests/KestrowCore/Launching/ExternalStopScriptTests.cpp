/*
 * Runs the generated stop script in real shells against real child processes and checks the
 * one-word answer it prints. A script gets a process id and a proof of when that process started,
 * as clock ticks or as the text ps prints, and signals only if the proof matches, so that a reused
 * id does not hit a stranger. The parameterized tests repeat this for each shell, and the plain
 * tests at the end check the parsing of answers and the formatting of start times without a
 * process.
 */
#include "KestrowCore/Launching/ExternalStopScript.h"

#include "KestrowCore/System/SystemProcessInspector.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

// POSIX leaves it to the program to declare this variable. It hands the test's own environment to
// the spawned children.
extern char** environ;

namespace kestrow::testing {
namespace {

using ExternalStopScript::Answer;
using ExternalStopScript::Proof;

// A child process that sleeps until it is hung up or reaped by the test.
class Sleeper {
public:
    explicit Sleeper(const std::filesystem::path& program = "/bin/sleep") {
        const std::string path = program.string();
        char seconds[] = "60";
        char* argv[] = {const_cast<char*>(path.c_str()), seconds, nullptr};
        // posix_spawn returns the error number itself, so any value but 0 is a failure. Throwing
        // from the constructor means the destructor does not run, which matters because kill with
        // the initial pid 0 would signal the test's whole process group.
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            throw std::runtime_error("could not start " + path);
        }
    }
    ~Sleeper() {
        // Once the child is reaped its id may be given to another process, so it must not be
        // signalled again.
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            reap();
        }
    }
    std::int32_t pid() const { return pid_; }
    // The signal that ended it.
    int reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        // WTERMSIG has a meaning only for a child that a signal ended. A normal exit gives 0,
        // which is no signal's number.
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }

private:
    pid_t pid_ = 0;
    bool reaped_ = false;
};

std::uint64_t ticksOf(std::int32_t pid) {
    return SystemProcessInspector().startTicks(pid).value();
}

std::string lstartOf(std::int32_t pid) {
    return ExternalStopScript::startText(SystemProcessInspector().startTime(pid).value());
}

// A process id that belongs to no process now.
std::int32_t vanishedPID() {
    Sleeper gone;
    const std::int32_t pid = gone.pid();
    ::kill(pid, SIGKILL);
    // A killed child stays in the process table as a zombie until its parent waits for it. Without
    // this step the id would still exist.
    gone.reap();
    return pid;
}

class ExternalStopScriptTest : public ::testing::TestWithParam<std::vector<std::string>> {
protected:
    // Takes the whole path of a stop: build the script, run it in the shell under test, parse its
    // output. A test can pass another root in place of /proc, or an environment with its own PATH.
    Answer run(std::int32_t pid, const Proof& proof, bool signal, const std::string& procRoot = "/proc",
               const Command::Environment& environment = {}) {
        LocalShellRunner shell(GetParam(), environment);
        const auto script = ExternalStopScript::script(pid, proof, procRoot, signal);
        return ExternalStopScript::answer(shell.run(script, std::chrono::seconds(10), 4096).output);
    }

    TempDir folder{"stop"};
};

TEST_P(ExternalStopScriptTest, EqualTicksProveTheProcessAndOnlyTheSignallingRunHangsItUp) {
    Sleeper sleeper;
    const Proof proof = Proof::ticks(ticksOf(sleeper.pid()));
    // The run without a signal comes first, and the second run finds the process still there.
    // After the signal the child must be reaped before it can count as gone.
    EXPECT_EQ(run(sleeper.pid(), proof, false), Answer::still);
    EXPECT_EQ(run(sleeper.pid(), proof, true), Answer::sent);
    EXPECT_EQ(sleeper.reap(), SIGHUP);
    EXPECT_EQ(run(sleeper.pid(), proof, false), Answer::gone);
}

TEST_P(ExternalStopScriptTest, AnotherStartIsNeitherProvenNorSignalled) {
    Sleeper sleeper;
    // One tick off is already another process. The signal is requested on purpose, so a proof
    // wrongly accepted would show as sent.
    EXPECT_EQ(run(sleeper.pid(), Proof::ticks(ticksOf(sleeper.pid()) + 1), true), Answer::another);
    EXPECT_EQ(run(sleeper.pid(), Proof::lstart("Thu Jan 1 00:00:00 1970"), true), Answer::another);
    EXPECT_EQ(run(sleeper.pid(), Proof::ticks(ticksOf(sleeper.pid())), false), Answer::still) << "it was not hung up";
}

TEST_P(ExternalStopScriptTest, TheStartAsPsPrintsItProvesTheProcess) {
    Sleeper sleeper;
    const Proof proof = Proof::lstart(lstartOf(sleeper.pid()));
    EXPECT_EQ(run(sleeper.pid(), proof, false), Answer::still);
    EXPECT_EQ(run(sleeper.pid(), proof, true), Answer::sent);
    EXPECT_EQ(sleeper.reap(), SIGHUP);
}

TEST_P(ExternalStopScriptTest, AProcessThatIsGoneIsGoneWhicheverTheProof) {
    const std::int32_t pid = vanishedPID();
    EXPECT_EQ(run(pid, Proof::ticks(1), true), Answer::gone);
    EXPECT_EQ(run(pid, Proof::lstart("Thu Jan 1 00:00:00 1970"), true), Answer::gone);
}

TEST_P(ExternalStopScriptTest, ACommandNameWithParenthesesAndSpacesDoesNotShiftTheStatFields) {
    // In /proc/<pid>/stat the command name stands in parentheses as the second field, and the
    // start time is field 22. This name adds three spaces and a closing parenthesis of its own, so
    // counting fields from the left, or from the first parenthesis, would read the wrong number.
    const auto program = folder / "a) b (c) d";
    std::filesystem::copy_file("/bin/sleep", program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    Sleeper sleeper(program);
    EXPECT_EQ(run(sleeper.pid(), Proof::ticks(ticksOf(sleeper.pid())), false), Answer::still);
}

TEST_P(ExternalStopScriptTest, AStartThatCannotBeReadIsNoAnswer) {
    // The process directory exists but holds no stat file. That must not be taken for a process
    // that is gone, nor lead to a signal.
    std::filesystem::create_directories(folder / "4242");
    EXPECT_EQ(run(4242, Proof::ticks(7), true, folder.path().string()), Answer::unreadable);
}

TEST_P(ExternalStopScriptTest, TheRunOfSpacesBeforeAOneDigitDayIsCollapsed) {
    const auto bin = folder / "bin";
    std::filesystem::create_directories(bin);
    {
        // The stream has to be closed before the script runs, since Linux refuses to execute a
        // file that is open for writing. The inner block sees to that.
        std::ofstream ps(bin / "ps");
        ps << "#!/bin/sh\necho 'Mon Jan  5 09:03:04 2026'\n";
    }
    std::filesystem::permissions(bin / "ps", std::filesystem::perms::owner_all);
    // The folder comes first, so this ps is found before the real one, and the system directories
    // stay for other commands. It prints the same start for any id, so 4242 need not exist.
    const Command::Environment path{{"PATH", bin.string() + ":/usr/bin:/bin"}};
    const auto start = dateFromSecondsSince1970(1'767'603'784);  // 2026-01-05 09:03:04 UTC
    ASSERT_EQ(ExternalStopScript::startText(start), "Mon Jan 5 09:03:04 2026");
    EXPECT_EQ(run(4242, Proof::lstart(ExternalStopScript::startText(start)), false, "/proc", path), Answer::still);
    // One second later is a different start.
    EXPECT_EQ(run(4242, Proof::lstart("Mon Jan 5 09:03:05 2026"), false, "/proc", path), Answer::another);
}

TEST_P(ExternalStopScriptTest, AProcessThatMayNotBeSignalledIsRefused) {
    Sleeper sleeper;
    // setpriv changes its ids and then executes the rest of its arguments, here the shell under
    // test. Changing ids takes privileges, so the test has to run as root. The script can still
    // read the start time, but kill fails for lack of permission, which must be told apart from a
    // process that is gone.
    std::vector<std::string> asNobody{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    asNobody.insert(asNobody.end(), GetParam().begin(), GetParam().end());
    LocalShellRunner shell(asNobody);
    const auto script = ExternalStopScript::script(sleeper.pid(), Proof::ticks(ticksOf(sleeper.pid())), "/proc", true);
    EXPECT_EQ(ExternalStopScript::answer(shell.run(script, std::chrono::seconds(10), 4096).output), Answer::refused);
}

INSTANTIATE_TEST_SUITE_P(Shells, ExternalStopScriptTest,
                         ::testing::Values(std::vector<std::string>{"/bin/sh"},
                                           std::vector<std::string>{"busybox", "sh"}),
                         [](const auto& info) { return info.param.size() == 1 ? "Dash" : "BusyBox"; });

TEST(ExternalStopScriptAnswer, OnlyOneKnownWordIsAnAnswer) {
    // Whitespace around the word is ignored, but the word must match exactly and stand alone:
    // "Sent" and a repeated "sent" are both unreadable. Doubtful output is thus not reported as a
    // signal sent.
    const std::vector<std::pair<std::string, Answer>> cases{
        {"sent", Answer::sent},          {"  sent\n", Answer::sent},    {"still\n", Answer::still},
        {"gone", Answer::gone},          {"another", Answer::another},  {"refused", Answer::refused},
        {"unknown\n", Answer::unreadable}, {"", Answer::unreadable},    {"sent\nsent\n", Answer::unreadable},
        {"Sent", Answer::unreadable},    {"\xff", Answer::unreadable},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(ExternalStopScript::answer(bytesOf(output)), expected) << "output: " << output;
    }
}

TEST(ExternalStopScriptStartText, WritesTheDayWithoutPaddingAndTheTimeInUTC) {
    // The fraction is cut off, not rounded: 784.9 still gives second 04.
    EXPECT_EQ(ExternalStopScript::startText(dateFromSecondsSince1970(1'767'603'784.9)), "Mon Jan 5 09:03:04 2026");
    // Midnight shows a wrong time zone at once: any zone west of UTC would print Saturday the
    // 30th.
    EXPECT_EQ(ExternalStopScript::startText(dateFromSecondsSince1970(1'703'980'800)), "Sun Dec 31 00:00:00 2023");
}

}  // namespace
}  // namespace kestrow::testing
