/*
 * Drives SystemCommandRunner against real child processes, mostly small /bin/sh scripts, and
 * checks results, errors and what stays behind. A test builds a Command with shell and runs it
 * itself, or gives it to a BackgroundRun so that it can cancel it or move the manual clock
 * meanwhile. Tests that time a child first wait for the pid file it writes, so that the child is
 * known to be ready. The fixture compares descriptors, threads and zombies around each test. The
 * final tests use helper processes, because they are about the end of the process that runs the
 * command.
 */
#include "KestrowCore/System/SystemCommandRunner.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/System/SystemError.h"
#include "tests/KestrowCore/System/ChildProcessProbes.h"
#include "tests/support/HelperTestProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <variant>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::isRunning;
using testing::TempDir;
using testing::waitForPidFile;
using testing::waitUntil;

// The extra sh in the arguments becomes $0, so the parameters start at $1 and need no quoting
// inside the script. The time-out counts on the runner's clock: with the fixture's manual clock,
// the default 30 seconds pass only if a test advances it that far.
Command shell(const std::string& script, std::vector<std::string> parameters = {}, Duration timeout = 30s) {
    Command command;
    command.executable = "/bin/sh";
    command.arguments = {"-c", script, "sh"};
    command.arguments.insert(command.arguments.end(), parameters.begin(), parameters.end());
    command.timeout = timeout;
    command.outputLimit = 16 * 1024 * 1024;
    command.inheritsEnvironment = true;
    return command;
}

// Returns only a SystemError. Another exception passes through, and a run that succeeds ends in
// the runtime_error below, which fails the calling test.
SystemError runError(CommandRunning& runner, const Command& command) {
    try {
        runner.run(command);
    } catch (const SystemError& error) {
        return error;
    }
    throw std::runtime_error("the run did not fail");
}

// A run on a task of its own, so that the test can cancel it and move the clock meanwhile.
class BackgroundRun {
public:
    // The command is copied into the task, but the runner is held by reference and must stay alive
    // until the task has ended.
    BackgroundRun(CommandRunning& runner, Command command)
        : task_([this, &runner, command] {
              try {
                  outcome_ = runner.run(command);
              } catch (const SystemError& error) {
                  outcome_ = error;
              }
              // Set only after outcome_ is stored, on success and on a SystemError alike, so a
              // test that sees isDone knows that the outcome is there.
              done_ = true;
          }) {}

    bool isDone() const { return done_; }
    void cancel() { task_.cancel(); }
    bool finishes(Duration patience = 10s) const {
        return waitUntil([this] { return isDone(); }, patience);
    }
    // Waits for the task before it reads outcome_, which has no lock of its own. If the run
    // failed, it records a test failure and returns an empty result, so that the test still
    // reaches its own clean-up.
    CommandResult result() {
        task_.wait();
        if (auto* error = std::get_if<SystemError>(&outcome_)) {
            ADD_FAILURE() << "the run failed: " << error->description();
            return {};
        }
        return std::get<CommandResult>(outcome_);
    }
    // The mirror of result: a run without a SystemError is recorded as a test failure, and a
    // placeholder error is returned that matches none of the expected ones.
    SystemError error() {
        task_.wait();
        if (!std::holds_alternative<SystemError>(outcome_)) {
            ADD_FAILURE() << "the run did not fail";
            return SystemError("none", std::nullopt, 0);
        }
        return std::get<SystemError>(outcome_);
    }

private:
    std::variant<std::monostate, CommandResult, SystemError> outcome_;
    std::atomic<bool> done_{false};
    // Declared last, so that outcome_ and done_ exist before the task starts to write them and are
    // destroyed after it.
    Task task_;
};

// Every test ends with nothing left behind: no descriptor, no thread, no unreaped child.
class SystemCommandRunnerTests : public ::testing::Test {
protected:
    void SetUp() override {
        // Counted before the runner exists. TearDown resets the runner before it counts again, so
        // the runner's own threads and descriptors must be gone by then as well.
        descriptorsBefore_ = testing::openDescriptorCount();
        threadsBefore_ = testing::threadCount();
        // The half second is the drain grace, which the drain test below counts out as 0.45 +
        // 0.05. A test that needs another grace or the real clock replaces the runner with
        // emplace.
        runner.emplace(seconds(0.5), clock);
    }

    void TearDown() override {
        runner.reset();
        EXPECT_EQ(testing::openDescriptorCount(), descriptorsBefore_) << "a descriptor leaked";
        EXPECT_EQ(testing::threadCount(), threadsBefore_) << "a thread was left behind";
        EXPECT_FALSE(testing::hasZombieChild()) << "a child was left unreaped";
    }

    // Lets a loop that just moved on notice, before the test moves the clock again.
    static void settle() { std::this_thread::sleep_for(30ms); }

    testing::TempDir folder;
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    std::optional<SystemCommandRunner> runner;

private:
    std::size_t descriptorsBefore_ = 0;
    std::size_t threadsBefore_ = 0;
};

TEST_F(SystemCommandRunnerTests, ReportsStatusOutputsAndTimes) {
    CommandResult result = runner->run(shell("printf out; printf err >&2; exit 3"));

    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.outputText(), "out");
    EXPECT_EQ(result.errorText(), "err");
    EXPECT_FALSE(result.isTruncated);
    EXPECT_TRUE(result.cpuTime.has_value());
    EXPECT_TRUE(result.outputSpan.has_value());
}

TEST_F(SystemCommandRunnerTests, DeathBySignalIsAResultInThisComputersNumbering) {
    // $$ is the shell's own id, so the shell itself dies by the signal. On Linux SIGKILL is 9 and
    // gives 128 + 9 = 137, and SIGTERM is 15 and gives 143.
    EXPECT_EQ(runner->run(shell("kill -KILL $$")).exitStatus, 128 + SIGKILL);
    EXPECT_EQ(runner->run(shell("kill -TERM $$")).exitStatus, 128 + SIGTERM);
}

TEST_F(SystemCommandRunnerTests, ProgramsThatCannotStartFailToSpawn) {
    Command missing = shell("");
    missing.executable = folder / "missing";
    EXPECT_EQ(runError(*runner, missing), SystemError("spawn", missing.executable, ENOENT, errorText(ENOENT)));

    Command nowhere = shell("true");
    nowhere.workingDirectory = folder / "gone";
    // A missing working directory gives the same ENOENT as a missing program. Only the code is
    // compared here, not the rest of the error.
    EXPECT_EQ(runError(*runner, nowhere).code(), ENOENT);

    // A NUL would cut the argument short and run something else than asked.
    Command cut = shell(std::string("echo a\0b", 8));
    // The script is 8 bytes long: 6 for \"echo a\", then the NUL and the b. Its length is passed
    // explicitly because a string made from the bare literal would stop at the NUL.
    EXPECT_EQ(runError(*runner, cut), SystemError("spawn", cut.executable, EINVAL, errorText(EINVAL)));
}

TEST_F(SystemCommandRunnerTests, EnvironmentIsExactlyWhatTheCommandSays) {
    Command bare;
    bare.executable = "/usr/bin/env";
    bare.timeout = 30s;
    bare.outputLimit = 1 << 20;
    // With no environment given and inheritsEnvironment left at its default, env has nothing to
    // print.
    EXPECT_EQ(runner->run(bare).outputText(), "");

    bare.environment = {{"ONLY", "this"}};
    EXPECT_EQ(runner->run(bare).outputText(), "ONLY=this\n");

    ::setenv("KESTROW_RUNNER_OUTER", "outer", 1);
    // ${NAME-unset} gives \"unset\" only when the variable is absent, not when it is empty. The
    // second run can thus show that an entry with an empty value replaces the inherited one and
    // does not remove it.
    Command laid = shell("printf '[%s|%s]' \"${KESTROW_RUNNER_OUTER-unset}\" \"${HOME-unset}\"");
    EXPECT_EQ(runner->run(laid).outputText(), "[outer|" + std::string(::getenv("HOME")) + "]");
    laid.environment = {{"KESTROW_RUNNER_OUTER", ""}};
    EXPECT_EQ(runner->run(laid).outputText(), "[|" + std::string(::getenv("HOME")) + "]");
    ::unsetenv("KESTROW_RUNNER_OUTER");
}

TEST_F(SystemCommandRunnerTests, StartsInTheWorkingDirectory) {
    Command command = shell("pwd");
    command.workingDirectory = folder.path();
    EXPECT_EQ(runner->run(command).outputText(), folder.path().string() + "\n");
}

TEST_F(SystemCommandRunnerTests, ChildStartsCleanInAGroupOfItsOwn) {
    // A descriptor this process left inheritable must not reach the child.
    int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    // An ignored signal stays ignored across exec, so SIGPIPE would show up in the child's SigIgn
    // mask if it were not reset. The script keeps the low 31 bits of that mask, which stand for
    // signals 1 to 31. It prints leader only if its process id equals its group id.
    std::signal(SIGPIPE, SIG_IGN);

    // Signals 32 and 33 are the C library's own, which posix_spawn leaves ignored on purpose.
    CommandResult result = runner->run(shell(
        "ls /proc/self/fd | tr '\\n' ' '; echo;"
        "ignored=$(sed -n 's/^SigIgn:\t//p' /proc/self/status); echo ignored $(( 0x$ignored & 0x7fffffff ));"
        "read -r pid name state parent group rest < /proc/self/stat; [ \"$pid\" = \"$group\" ] && echo leader"));
    ::close(inheritable);

    // ls sees its three standard descriptors and the folder it lists.
    EXPECT_EQ(result.outputText(), "0 1 2 3 \nignored 0\nleader\n");
}

TEST_F(SystemCommandRunnerTests, EachStreamIsCappedOnItsOwn) {
    struct Case {
        int output;
        int errors;
        bool truncated;
    };
    // With a limit of 4, exactly 4 bytes are not truncated and 5 are. The case of 4 and 4 passes 8
    // bytes in total without truncation, which a limit shared by both streams would not allow.
    for (Case item : {Case{4, 0, false}, Case{5, 0, true}, Case{0, 5, true}, Case{4, 4, false}, Case{9, 9, true}}) {
        Command command = shell("head -c $1 /dev/zero; head -c $2 /dev/zero >&2",
                                {std::to_string(item.output), std::to_string(item.errors)});
        command.outputLimit = 4;
        CommandResult result = runner->run(command);
        EXPECT_EQ(result.output.size(), std::min(item.output, 4)) << item.output << "/" << item.errors;
        EXPECT_EQ(result.errorOutput.size(), std::min(item.errors, 4)) << item.output << "/" << item.errors;
        EXPECT_EQ(result.isTruncated, item.truncated) << item.output << "/" << item.errors;
    }
}

TEST_F(SystemCommandRunnerTests, OutputPastTheLimitIsDrainedSoTheChildNeverBlocks) {
    // 8388608 bytes are 8 MiB, far more than a pipe holds. If reading stopped at the limit, head
    // would block and the script would never reach its echo.
    Command command = shell("head -c 8388608 /dev/zero; echo done >&2");
    command.outputLimit = 65536;
    CommandResult result = runner->run(command);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output.size(), 65536u);
    EXPECT_EQ(result.errorText(), "done\n");
    EXPECT_TRUE(result.isTruncated);
}

// The program goes on past its first piece only once the reader has had that piece: a run
// that handed output over only at the end would see the program give up waiting.
TEST_F(SystemCommandRunnerTests, AStreamedRunHandsOutputOverAsItIsReadWithinTheLimit) {
    const fs::path go = folder / "go";
    const std::string script =
        "printf first; i=0; while [ ! -e \"$1\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i + 1)); done;"
        "head -c \"$2\" /dev/zero | tr '\\0' x; exit 4";
    struct Case {
        std::int64_t limit;
        std::size_t handed;
        bool truncated;
    };
    // The whole output is 5 + 300000 = 300005 bytes, and a limit of exactly that size truncates
    // nothing. A limit of 3 hands over \"fir\", and a limit of 9 hands over \"first\" and four x.
    for (const Case item : {Case{1 << 20, 5 + 300'000, false}, Case{5 + 300'000, 5 + 300'000, false}, Case{3, 3, true},
                            Case{9, 9, true}}) {
        // A file left by the previous case would let the script go on without waiting for the
        // reader.
        std::filesystem::remove(go);
        Command command = shell(script, {go.string(), "300000"});
        command.outputLimit = item.limit;
        std::vector<std::string> pieces;
        const CommandResult result = runner->runStreaming(command, [&](std::span<const std::uint8_t> piece) {
            pieces.emplace_back(piece.begin(), piece.end());
            if (pieces.size() == 1) std::ofstream{go};
            return true;
        });
        std::string handed;
        for (const std::string& piece : pieces) handed += piece;
        // If the first piece came late, it would already carry x bytes after \"first\" where the
        // limit leaves room for them.
        EXPECT_EQ(pieces.front(), std::string("first").substr(0, item.handed)) << item.limit;
        EXPECT_EQ(handed.size(), item.handed) << item.limit;
        EXPECT_EQ(handed.substr(0, std::min<std::size_t>(5, item.handed)), std::string("first").substr(0, item.handed));
        // With the limit of 3 the search starts past the end of the text and finds nothing, so the
        // check holds there too.
        EXPECT_EQ(handed.find_first_not_of('x', 5), std::string::npos) << item.limit;
        EXPECT_EQ(result.exitStatus, 4) << "the rest is read and dropped, the program runs to its end";
        EXPECT_TRUE(result.output.empty());
        EXPECT_EQ(result.isTruncated, item.truncated) << item.limit;
    }
}

// A reader that has enough stops a program that would print for ever; one that throws does too,
// and its error is the run's. Either way the run answers at once and the stop is carried out.
TEST_F(SystemCommandRunnerTests, AReaderStopsTheRunAtOnce) {
    for (const bool throws : {false, true}) {
        std::size_t handed = 0;
        const auto reader = [&](std::span<const std::uint8_t> piece) {
            handed += piece.size();
            if (handed < 200'000) return true;
            if (throws) throw std::runtime_error("enough");
            return false;
        };
        // yes never ends by itself, so it is the reader that has to bring this run to its end.
        // exec puts it in the shell's place, and the signal status seen below is its own.
        const Command command = shell("exec yes");
        if (throws) {
            EXPECT_THROW(runner->runStreaming(command, reader), std::runtime_error);
        } else {
            const CommandResult result = runner->runStreaming(command, reader);
            EXPECT_TRUE(result.isTruncated);
            // Stopped, or ended by its closed pipe before the stop reached it.
            EXPECT_TRUE(result.exitStatus == 128 + SIGTERM || result.exitStatus == 128 + SIGPIPE) << result.exitStatus;
            EXPECT_TRUE(result.output.empty());
        }
        EXPECT_GE(handed, 200'000u);
        // The run has returned, but its aftercare may still be waiting for the kill grace, and
        // that passes only when the manual clock is moved.
        clock->advance(SystemCommandRunner::killGrace);
        EXPECT_TRUE(waitUntil([&] { return !runner->hasPendingAftercare(); })) << throws;
    }
}

TEST_F(SystemCommandRunnerTests, StandardInputIsTheNullDeviceAPipeOrTheData) {
    // cut keeps the first five characters: \"/dev/\" of /dev/null, or \"pipe:\" of a pipe's name,
    // whose number in brackets differs from run to run.
    Command command = shell("readlink /proc/self/fd/0 | cut -c1-5; cat");
    EXPECT_EQ(runner->run(command).outputText(), "/dev/\n");

    // Empty input is not the same as no input: the child gets a pipe that is at its end at once,
    // not the null device.
    command.standardInput = Bytes{};
    EXPECT_EQ(runner->run(command).outputText(), "pipe:\n");

    command.standardInput = bytesOf("typed");
    EXPECT_EQ(runner->run(command).outputText(), "pipe:\ntyped");
}

// A shell reading its script in blocks would take input written early for script text and run
// it; gated input reaches the child only once its output showed the gate, also a gate that came
// in two writes.
TEST_F(SystemCommandRunnerTests, GatedInputFollowsOnlyOnceTheOutputShowedTheGate) {
    for (const char* announce : {"printf 'mark\\n'", "printf ma; sleep 0.05; printf 'rk\\n'"}) {
        Command command;
        command.executable = "/bin/sh";
        command.arguments = {"-s"};
        command.timeout = 10s;
        command.outputLimit = 1 << 20;
        command.standardInput = bytesOf(std::string(announce) + "; cat\n");
        command.gatedInput = Command::GatedInput{bytesOf("mark\n"), bytesOf("exit 7\n")};
        const CommandResult result = runner->run(command);
        // Had the shell read \"exit 7\" as script text, it would have ended with status 7. Status
        // 0 and the line in the output show that cat received it as data.
        EXPECT_EQ(result.exitStatus, 0) << announce;
        EXPECT_EQ(result.outputText(), "mark\nexit 7\n") << announce;
    }
}

TEST_F(SystemCommandRunnerTests, LargeInputAndOutputFlowAtOnce) {
    Bytes data(4 * 1024 * 1024);
    for (std::size_t index = 0; index < data.size(); ++index) {
        // index * 7 alone would repeat every 256 bytes. Adding index / 251 shifts the pattern, so
        // that a lost or doubled block of 256 bytes would show.
        data[index] = static_cast<std::uint8_t>(index * 7 + index / 251);
    }
    Command command = shell("cat");
    // 4 MiB are more than the pipes hold. If all input were written before any output was read,
    // cat and the runner would block each other.
    command.standardInput = data;
    CommandResult result = runner->run(command);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(result.output == data);
}

TEST_F(SystemCommandRunnerTests, AChildThatStopsReadingEndsItsInputQuietly) {
    Command command = shell("head -c 10 >/dev/null; echo read");
    // head exits long before 8 MiB are written, so the rest meets a closed pipe. That must neither
    // fail the run nor end this process through SIGPIPE.
    command.standardInput = Bytes(8 * 1024 * 1024, 'x');
    CommandResult result = runner->run(command);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.outputText(), "read\n");
}

TEST_F(SystemCommandRunnerTests, OutputSpanNeedsStandardOutput) {
    CommandResult result = runner->run(shell("echo only errors >&2"));
    // Bytes on standard error do not give the run an output span.
    EXPECT_EQ(result.outputSpan, std::nullopt);
    EXPECT_EQ(result.errorText(), "only errors\n");
}

TEST_F(SystemCommandRunnerTests, DrainGraceEndsARunWhoseBackgroundChildHoldsTheOutput) {
    fs::path pidFile = folder / "pid";
    // The background sleep inherits standard output and keeps the pipe open after the shell has
    // ended, so the run cannot wait for the end of the output.
    BackgroundRun run(*runner, shell("sleep 30 & echo $$ > \"$1\"; echo hi", {pidFile.string()}));
    pid_t leader = waitForPidFile(pidFile);
    // The grace counts from the child's end, so the clock must not move before the child has been
    // reaped.
    ASSERT_TRUE(waitUntil([&] { return !testing::processState(leader); })) << "the child was not reaped";
    settle();

    clock->advance(seconds(0.45));
    settle();
    EXPECT_FALSE(run.isDone()) << "the run ended before its drain grace";
    // 0.45 + 0.05 reaches the half second the fixture gave the runner, and now the run may end.
    clock->advance(seconds(0.05));
    ASSERT_TRUE(run.finishes());

    CommandResult result = run.result();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.outputText(), "hi\n");
    ::kill(-leader, SIGKILL);
}

TEST_F(SystemCommandRunnerTests, TimeOutAfterTheChildEndedGivesTheResult) {
    // With a drain grace of 60 seconds, the one second by which the clock moves below can end the
    // run only through its time-out.
    runner.emplace(seconds(60), clock);
    fs::path pidFile = folder / "pid";
    BackgroundRun run(*runner, shell("sleep 30 & echo $$ > \"$1\"; echo hi", {pidFile.string()}, 1s));
    pid_t leader = waitForPidFile(pidFile);
    ASSERT_TRUE(waitUntil([&] { return !testing::processState(leader); }));
    // Reaped by the run's loop, which records the end in the same handler; its timers run only
    // after that handler, so the time-out below finds the child already ended.

    clock->advance(1s);
    ASSERT_TRUE(run.finishes());
    CommandResult result = run.result();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.outputText(), "hi\n");
    ::kill(-leader, SIGKILL);
}

TEST_F(SystemCommandRunnerTests, ChildIgnoringSIGTERMIsKilledAfterTheKillGrace) {
    fs::path pidFile = folder / "pid";
    // The trap is set before the id is written, so a test that has the id knows that SIGTERM is
    // already ignored. exec keeps both the process id and the ignored signal for sleep.
    Command command = shell("trap '' TERM; echo $$ > \"$1\"; exec sleep 30", {pidFile.string()}, 1s);
    BackgroundRun run(*runner, command);
    pid_t child = waitForPidFile(pidFile);

    clock->advance(1s);
    settle();
    EXPECT_FALSE(run.isDone());
    EXPECT_TRUE(isRunning(child));
    // The kill grace counts from the time-out: 1.9 seconds are not enough, and the 0.1 added below
    // makes the full 2 seconds.
    clock->advance(seconds(1.9));
    settle();
    EXPECT_FALSE(run.isDone()) << "killed before the kill grace passed";

    clock->advance(seconds(0.1));
    ASSERT_TRUE(run.finishes());
    EXPECT_EQ(run.error(), SystemError("run", command.executable, 0, "timed out"));
}

TEST_F(SystemCommandRunnerTests, TimeOutOnTheRealClock) {
    // No clock is passed here, so the time-out of 0.2 seconds passes in real time.
    runner.emplace(seconds(0.5));
    auto started = std::chrono::steady_clock::now();
    Command command = shell("exec sleep 30", {}, seconds(0.2));

    EXPECT_EQ(runError(*runner, command), SystemError("run", command.executable, 0, "timed out"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(SystemCommandRunnerTests, CancellationStopsTheRunAndLaterKillsWhatIgnoredIt) {
    fs::path pidFile = folder / "pid";
    fs::path memberFile = folder / "member";
    // The member notes its id only once it ignores SIGTERM, and holds neither output open.
    Command command = shell("sh -c 'trap \"\" TERM; echo $$ > \"$1\"; exec sleep 30' member \"$2\" >/dev/null 2>&1 &"
                            "echo $$ > \"$1\"; exec sleep 30",
                            {pidFile.string(), memberFile.string()});
    BackgroundRun run(*runner, command);
    waitForPidFile(pidFile);
    // Both ids are awaited before the cancel. A member that had not set its trap yet would die of
    // the first SIGTERM, and the later kill would have nothing left to do.
    pid_t member = waitForPidFile(memberFile);

    run.cancel();
    ASSERT_TRUE(run.finishes()) << "the cancelled run waited for the kill grace";
    EXPECT_EQ(run.error(), SystemError("run", command.executable, 0, "cancelled"));
    EXPECT_TRUE(isRunning(member));
    // The run has given its answer, but the runner still has to kill what is left of the group,
    // and does so once the clock has passed the kill grace.
    EXPECT_TRUE(runner->hasPendingAftercare());

    clock->advance(SystemCommandRunner::killGrace);
    EXPECT_TRUE(waitUntil([&] { return !runner->hasPendingAftercare(); }));
    EXPECT_TRUE(waitUntil([&] { return !isRunning(member); })) << "the member that ignored SIGTERM survived";
}

// A git that hangs and ignores SIGTERM must not hold a quit for the kill grace: the cancelled
// run answers at once, and the SIGKILL still reaches the child later.
TEST_F(SystemCommandRunnerTests, ACancelledRunWhoseChildIgnoresSIGTERMAnswersAtOnceAndTheChildIsKilledLater) {
    fs::path pidFile = folder / "pid";
    Command command = shell("trap '' TERM; echo $$ > \"$1\"; exec sleep 30", {pidFile.string()});
    BackgroundRun run(*runner, command);
    pid_t leader = waitForPidFile(pidFile);

    run.cancel();
    ASSERT_TRUE(run.finishes()) << "the cancelled run waited for the kill grace";
    EXPECT_EQ(run.error(), SystemError("run", command.executable, 0, "cancelled"));
    EXPECT_TRUE(runner->hasPendingAftercare());

    clock->advance(SystemCommandRunner::killGrace);
    EXPECT_TRUE(waitUntil([&] { return !runner->hasPendingAftercare(); }));
    // Checked once and without waiting: the child must be gone by the time the aftercare counts as
    // finished.
    EXPECT_FALSE(isRunning(leader)) << "the child that ignored SIGTERM survived";
}

// The same for a run cancelled while its time-out's kill grace runs: a quit soon after a hanging
// git timed out does not wait out the rest of its grace.
TEST_F(SystemCommandRunnerTests, ARunCancelledInItsTimeOutsKillGraceAnswersAtOnceAndTheChildIsKilledLater) {
    fs::path pidFile = folder / "pid";
    Command command = shell("trap '' TERM; echo $$ > \"$1\"; exec sleep 30", {pidFile.string()}, 1s);
    BackgroundRun run(*runner, command);
    pid_t leader = waitForPidFile(pidFile);
    // One second reaches the time-out and starts the kill grace. The child ignores the SIGTERM, so
    // the run is still open when the cancel arrives.
    clock->advance(1s);
    settle();
    ASSERT_FALSE(run.isDone());
    ASSERT_TRUE(isRunning(leader));

    run.cancel();
    ASSERT_TRUE(run.finishes()) << "the cancelled run waited for the rest of the kill grace";
    // The cancel decides the error although the time-out came first: it says cancelled, not timed
    // out.
    EXPECT_EQ(run.error(), SystemError("run", command.executable, 0, "cancelled"));
    EXPECT_TRUE(runner->hasPendingAftercare());

    clock->advance(SystemCommandRunner::killGrace);
    EXPECT_TRUE(waitUntil([&] { return !runner->hasPendingAftercare(); }));
    EXPECT_FALSE(isRunning(leader)) << "the child that ignored SIGTERM survived";
}

TEST_F(SystemCommandRunnerTests, ATaskCancelledBeforeTheRunStillStopsItsChild) {
    fs::path pidFile = folder / "pid";
    Command command = shell("echo $$ > \"$1\"; exec sleep 30", {pidFile.string()});
    std::optional<SystemError> error;
    Task task([&] {
        // Holds the task until it has been cancelled, so that run starts with the cancellation
        // already in place and none arrives while it is running.
        while (!Task::isCancelled()) {
            std::this_thread::sleep_for(1ms);
        }
        try {
            runner->run(command);
        } catch (const SystemError& caught) {
            error = caught;
        }
    });
    task.cancel();
    task.wait();

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), "cancelled");
}

// Makes a process with the given id lead a group of its own, by asking the kernel for that id
// next; none when this test may not steer process ids.
std::optional<pid_t> impostorWithId(pid_t wanted) {
    // Another process may take the id between the write and the spawn, so a miss is tried again,
    // up to 50 times.
    for (int attempt = 0; attempt < 50; ++attempt) {
        {
            std::ofstream next("/proc/sys/kernel/ns_last_pid");
            // Linux looks for the next process id just after this value: to get 4321, 4320 is
            // written.
            next << wanted - 1;
            // A refused write may not show until the buffer is flushed, and the check below has to
            // see it before anything is spawned.
            next.flush();
            if (!next) {
                return std::nullopt;
            }
        }
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        // Group 0 stands for the child's own id, so on a hit the new group has exactly the id the
        // cancelled run's group had.
        posix_spawnattr_setpgroup(&attributes, 0);
        const char* argv[] = {"/bin/sleep", "30", nullptr};
        pid_t pid = 0;
        int result = posix_spawn(&pid, "/bin/sleep", nullptr, &attributes, const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&attributes);
        if (result != 0) {
            return std::nullopt;
        }
        // The id fits, so the process is left running, and the caller has to kill and reap it. A
        // process with another id is ended by the lines below.
        if (pid == wanted) {
            return pid;
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return std::nullopt;
}

TEST_F(SystemCommandRunnerTests, TheLaterKillSparesAGroupThatIsNoLongerTheRuns) {
    fs::path pidFile = folder / "pid";
    Command command = shell("echo $$ > \"$1\"; exec sleep 30", {pidFile.string()});
    BackgroundRun run(*runner, command);
    pid_t leader = waitForPidFile(pidFile);
    run.cancel();
    ASSERT_TRUE(run.finishes());
    ASSERT_EQ(run.error().message(), "cancelled");
    ASSERT_TRUE(runner->hasPendingAftercare());

    // The whole group is gone; its id goes to an unrelated process that leads a group of its own.
    std::optional<pid_t> impostor = impostorWithId(leader);
    if (!impostor) {
        GTEST_SKIP() << "this test may not choose the next process id (/proc/sys/kernel/ns_last_pid)";
    }
    clock->advance(SystemCommandRunner::killGrace);
    EXPECT_TRUE(waitUntil([&] { return !runner->hasPendingAftercare(); }));

    // With WNOHANG, waitpid returns 0 while the child is still running. Had it been killed, the
    // call would return its id.
    EXPECT_EQ(::waitpid(*impostor, nullptr, WNOHANG), 0) << "the unrelated group was killed";
    ::kill(*impostor, SIGKILL);
    ::waitpid(*impostor, nullptr, 0);
}

TEST_F(SystemCommandRunnerTests, OutputPaceHoldsTheChildBackOnceTheAllowanceIsSpent) {
    // The child writes 262144 bytes, four times the 65536 allowed in a second, and starts with no
    // allowance. The run therefore cannot end while the manual clock stands still.
    auto pace = std::make_shared<OutputPace>(65536.0, 0);
    Command command = shell("head -c 262144 /dev/zero");
    command.outputPace = pace;
    BackgroundRun run(*runner, command);

    settle();
    EXPECT_FALSE(run.isDone()) << "256 KiB at 64 KiB a second passed without the clock moving";
    Duration advanced{};
    while (!run.isDone() && advanced < 10s) {
        clock->advance(250ms);
        advanced += 250ms;
        // Gives the run up to 10 ms of real time to use the new allowance before the clock moves
        // again, so that advanced stays close to the time the run needs.
        waitUntil([&] { return run.isDone(); }, 10ms);
    }

    CommandResult result = run.result();
    EXPECT_EQ(result.output.size(), 262144u);
    // The last chunk needs no wait: the child's end releases the hold.
    EXPECT_GE(advanced, 2s);
    // 262144 / 65536 gives 4 seconds. The bounds of 2 and 6 leave room for the last chunk and for
    // the steps of 250 ms.
    EXPECT_LE(advanced, 6s);
    EXPECT_TRUE(pace->hasPaced());
}

TEST_F(SystemCommandRunnerTests, UnpacedOutputIsReportedToThePace) {
    struct Case {
        std::optional<double> rate;
        std::int64_t allowance;
    };
    // A missing, a zero and a negative rate all mean no limit. The last case has a rate of 1000,
    // but its allowance of 1048576 bytes covers all 262144.
    for (Case item : {Case{std::nullopt, 0}, Case{0.0, 0}, Case{-5.0, 0}, Case{1000.0, 1 << 20}}) {
        auto pace = std::make_shared<OutputPace>(item.rate, item.allowance);
        Command command = shell("head -c 262144 /dev/zero");
        command.outputPace = pace;

        // The manual clock never moves: any hold would keep this run from ending.
        CommandResult result = runner->run(command);
        EXPECT_EQ(result.output.size(), 262144u);
        EXPECT_FALSE(pace->hasPaced());
        ASSERT_TRUE(pace->unpacedHead().has_value());
        // The unpaced head counts the whole output, since no byte of it was held back.
        EXPECT_EQ(pace->unpacedHead()->bytes, 262144);
    }
}

TEST_F(SystemCommandRunnerTests, ConcurrentRunsEachGetTheirOwnOutcome) {
    runner.emplace(seconds(0.5));
    std::vector<std::unique_ptr<Task>> tasks;
    std::atomic<int> wrong{0};
    for (int worker = 0; worker < 8; ++worker) {
        tasks.push_back(std::make_unique<Task>([&, worker] {
            for (int round = 0; round < 20; ++round) {
                std::string expected = std::to_string(worker) + ":" + std::to_string(round);
                // The text names worker and round, so it is different for each of the 8 * 20 = 160
                // runs, and the status goes through 0, 1 and 2. An outcome handed to the wrong
                // caller would show.
                Command command = shell("printf %s \"$1\"; exit $2", {expected, std::to_string(round % 3)});
                CommandResult result = runner->run(command);
                if (result.outputText() != expected || result.exitStatus != round % 3) {
                    ++wrong;
                }
            }
        }));
    }
    for (auto& task : tasks) {
        task->value();
    }
    EXPECT_EQ(wrong.load(), 0);
}

// Run only by the test below, in a process of its own: runs a command that writes its process id
// and never ends by itself, until the process is killed.
TEST(SystemCommandRunnerHelper, DISABLED_RunsACommandThatDoesNotEnd) {
    const char* pidFile = std::getenv("KESTROW_TEST_PID_FILE");
    // GoogleTest leaves out DISABLED_ tests unless told otherwise. Without the variable this one
    // skips even then, since it would otherwise wait for an hour.
    if (!pidFile) GTEST_SKIP();
    // The time-out of an hour is longer than the command's 600 seconds, so it plays no part in how
    // the command ends.
    SystemCommandRunner(seconds(0.5)).run(shell("echo $$ > \"$1\"; exec sleep 600", {pidFile}, std::chrono::hours(1)));
}

// Run only by the test below, in a process of its own: cancels a run whose child and the member
// it started both ignore SIGTERM, notes both ids, and ends the process at once, within the kill
// grace, with the runner still alive (as work under way at a quit still holds it).
TEST(SystemCommandRunnerHelper, DISABLED_EndsWithinTheKillGraceOfACancelledRun) {
    const char* pidFile = std::getenv("KESTROW_TEST_PID_FILE");
    if (!pidFile) GTEST_SKIP();
    // Allocated and never deleted, so no destructor of the runner takes part when the process
    // exits.
    static auto* const runner = new SystemCommandRunner(seconds(0.5));
    const std::string written = std::string(pidFile) + ".part";
    Task run([&] {
        try {
            // The ids go to the .part file, which is then renamed, so whoever sees the final name
            // finds both ids in it. sleep is started after the trap and inherits the ignored
            // SIGTERM.
            runner->run(shell("trap '' TERM; sleep 600 & echo $$ $! > \"$1\"; mv \"$1\" \"$2\"; wait",
                              {written, pidFile}, std::chrono::hours(1)));
        } catch (const SystemError&) {
        }
    });
    ASSERT_TRUE(waitUntil([&] { return fs::exists(pidFile); }));
    run.cancel();
    run.wait();
}

TEST(SystemCommandRunnerEnd, AProcessThatEndsWithinTheKillGraceOfACancelledRunKillsAndReapsWhatIgnoredIt) {
    TempDir dir;
    const fs::path pidFile = dir / "pids";
    testing::HelperTestProcess helper("SystemCommandRunnerHelper.DISABLED_EndsWithinTheKillGraceOfACancelledRun",
                                      {{"KESTROW_TEST_PID_FILE", pidFile.string()}});
    ASSERT_TRUE(waitUntil([&] { return fs::exists(pidFile); }, 30s));
    pid_t leader = 0;
    pid_t member = 0;
    std::ifstream(pidFile) >> leader >> member;
    // A failed read leaves 0 here, and a kill with id 0 would signal this test's own process
    // group.
    ASSERT_GT(member, 0);
    // Status 0 says that the helper's own assertion held and that it ended by a normal exit, not
    // by a signal.
    EXPECT_EQ(helper.waitForExit(30s), std::optional<int>(0));
    EXPECT_TRUE(waitUntil([&] { return !isRunning(member); }, 5s)) << "the member that ignored SIGTERM outlived the process";
    EXPECT_TRUE(waitUntil([&] { return !isRunning(leader); }, 5s));
    // Does something only if the expectation above failed, so that even then no sleep of 600
    // seconds stays behind.
    if (isRunning(member)) ::kill(member, SIGKILL);
}

TEST(SystemCommandRunnerEnd, ACommandEndsWithTheProcessThatRanItWhenThatIsKilled) {
    TempDir dir;
    const fs::path pidFile = dir / "pid";
    testing::HelperTestProcess helper("SystemCommandRunnerHelper.DISABLED_RunsACommandThatDoesNotEnd",
                                      {{"KESTROW_TEST_PID_FILE", pidFile.string()}});
    const pid_t command = waitForPidFile(pidFile);
    ASSERT_GT(command, 0);
    ASSERT_TRUE(isRunning(command));
    helper.kill();
    // By itself the command would sleep for 600 seconds, so its end within 30 has to come from the
    // helper's death.
    EXPECT_TRUE(waitUntil([&] { return !isRunning(command); }, 30s));
    if (isRunning(command)) ::kill(command, SIGKILL);
}

}  // namespace
}  // namespace kestrow
