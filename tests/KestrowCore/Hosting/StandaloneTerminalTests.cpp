/*
 * Real programs are run on a StandaloneTerminal to check how each one ends and what the terminal
 * reports afterwards. On a running program, end() sends a hang-up, waits up to the grace given at
 * creation, and then kills. The tests that call it on a running script first read the script's
 * "ready" output, because a signal sent earlier could arrive before the script has set its trap.
 */
#include "KestrowCore/Hosting/StandaloneTerminal.h"
#include "tests/KestrowCore/Hosting/HostingTestSupport.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace kestrow {
namespace {

using ::testing::HasSubstr;
using testing::eventually;
using testing::TempDir;

using Clock = std::chrono::steady_clock;

// The default environment holds just a PATH, so that scripts find sleep and stty; an empty map can
// be passed to see what reaches the program.
std::shared_ptr<StandaloneTerminal> standalone(const std::string& script, Duration grace,
                                               Command::Environment environment = {{"PATH", "/usr/bin:/bin"}}) {
    return StandaloneTerminal::make("/bin/sh", {"-c", script}, environment, "/", 80, 24, grace);
}

// Joins the chunks until next() returns nothing, since a searched text may be split across two of
// them.
std::string readUntilEnd(ExecutionIO& io) {
    std::string text;
    while (std::optional<Bytes> chunk = io.output().next()) {
        text.append(chunk->begin(), chunk->end());
    }
    return text;
}

TEST(StandaloneTerminal, AProgramThatExitsByItselfIsSeenEndedAndEndSendsNothing) {
    TempDir folder{"kestrow-standalone"};
    std::filesystem::path record = folder / "hup";
    // The trap would leave a file behind if a hang-up ever arrived, so the file's absence at the
    // end shows that none did.
    auto terminal = standalone("trap 'echo hup > " + record.string() + "' HUP; printf '%s|' \"$0\"; env; exit 5",
                               std::chrono::seconds(2), {});

    // Several threads wait at once to check that the end releases all of them, not just one.
    std::vector<std::thread> waiters;
    std::atomic<int> returned{0};
    for (int index = 0; index < 3; ++index) {
        waiters.emplace_back([&] {
            terminal->waitForEnd();
            ++returned;
        });
    }
    std::string output = readUntilEnd(*terminal);
    terminal->waitForEnd();
    for (std::thread& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(returned.load(), 3);
    EXPECT_TRUE(terminal->hasEnded());
    EXPECT_EQ(terminal->ending(), PseudoTerminal::Ending::exited(5));
    // The program's name comes first, and nothing of this process's environment reaches it (the
    // shell sets PWD for itself).
    EXPECT_TRUE(output.starts_with("sh|")) << output;
    EXPECT_THAT(output, ::testing::Not(HasSubstr("PATH=")));

    // The grace is two seconds, so returning within one shows that end() does not wait it out for
    // a program already gone.
    auto started = Clock::now();
    terminal->end();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(1));
    EXPECT_FALSE(std::filesystem::exists(record));
}

TEST(StandaloneTerminal, AProgramThatEndsOnTheHangUpEndsWithinTheGrace) {
    // With exec, sleep replaces the shell, so the process hit by the hang-up is the one whose
    // ending is reported.
    auto terminal = standalone("echo ready; exec sleep 30", std::chrono::seconds(5));
    std::optional<Bytes> first = terminal->output().next();
    ASSERT_TRUE(first.has_value());

    auto started = Clock::now();
    terminal->end();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(terminal->ending(), PseudoTerminal::Ending::signalled(SIGHUP));
}

TEST(StandaloneTerminal, AProgramIgnoringTheHangUpIsKilledAfterOneGrace) {
    // An empty trap makes the shell ignore the signal, and the sleeps it starts inherit that.
    auto terminal = standalone("trap '' HUP; echo ready; while :; do sleep 0.05; done", std::chrono::milliseconds(300));
    ASSERT_TRUE(terminal->output().next().has_value());

    auto started = Clock::now();
    terminal->end();
    auto took = Clock::now() - started;
    // The lower bound shows that the program got its whole grace before the kill; the upper one
    // leaves room for a slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(1500));
    EXPECT_EQ(terminal->ending(), PseudoTerminal::Ending::signalled(SIGKILL));
}

TEST(StandaloneTerminal, AChildNotReapedByTheCloseIsReapedInTheBackground) {
    // No grace at all: end() closes the terminal before the killed child can have been reaped.
    auto terminal = standalone("trap '' HUP; echo ready; while :; do sleep 0.05; done", Duration::zero());
    ASSERT_TRUE(terminal->output().next().has_value());
    pid_t pid = terminal->pid();

    terminal->end();

    EXPECT_TRUE(eventually([&] { return terminal->hasEnded(); }));
    EXPECT_EQ(terminal->ending(), PseudoTerminal::Ending::signalled(SIGKILL));
    // Signal 0 delivers nothing and only checks that the process exists. An unreaped child would
    // still be found, so the failure shows that it was reaped.
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(StandaloneTerminal, InputAndSizeGoToTheProgram) {
    // The script blocks on read until the input arrives, so the resize comes before stty runs.
    // stty prints rows first, hence "50 120" for 120 columns and 50 rows.
    auto terminal = standalone("read line; stty size; echo \"got $line\"", std::chrono::seconds(1));
    terminal->resize(120, 50);
    EXPECT_TRUE(terminal->send(bytesOf("hello\n")));
    EXPECT_FALSE(terminal->historyIsHosted());
    EXPECT_EQ(terminal->programTracksMouse(), std::nullopt);
    std::string output = readUntilEnd(*terminal);
    EXPECT_THAT(output, HasSubstr("50 120"));
    EXPECT_THAT(output, HasSubstr("got hello"));
}

TEST(StandaloneTerminal, ASpawnThatCannotRunEndsWith127) {
    // A program that cannot be started still yields a terminal; the failure appears as exit status
    // 127, as in a shell.
    auto terminal = StandaloneTerminal::make("/no/such/program", {}, {}, "/", 80, 24, std::chrono::seconds(1));
    terminal->waitForEnd();
    EXPECT_EQ(terminal->ending(), PseudoTerminal::Ending::exited(127));
}

}  // namespace
}  // namespace kestrow
