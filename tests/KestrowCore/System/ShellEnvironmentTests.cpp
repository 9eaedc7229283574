/*
 * Checks how the user's environment is read from a login shell. The parse tests feed NUL-separated
 * text straight to parse and parseFenced. The LoginShellTests run a real bash on start-up files
 * written to a temporary home, then look at the map, the log lines and the number of runs. HOME
 * has to point at that folder before values or value is called, since the shells read their
 * start-up files from there. The last test covers a process that can start no thread.
 */
#include "KestrowCore/System/ShellEnvironment.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TestRunners.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SavedVariable.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace kestrow {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Environment = ShellEnvironment::Environment;

// Lets a test write entries as plain C strings: A=1|B=2 becomes A=1, a NUL, B=2. A real NUL in the
// literal would end the text early when it is converted from a const char*. No entry can therefore
// contain a bar of its own.
std::string nul(std::string_view text) {
    std::string result(text);
    for (char& character : result) {
        if (character == '|') {
            character = '\0';
        }
    }
    return result;
}

TEST(ShellEnvironmentParseTests, EntriesAreSplitOnlyAtNulAndTheFirstEquals) {
    struct Case {
        const char* entries;  // "|" stands for a NUL byte
        Environment expected;
    };
    // In the third case =x has no name and plain has no equals sign, so both are dropped. Empty
    // pieces between separators are skipped, and of two entries for A the later one wins. In the
    // banner cases everything up to the first NUL is one entry, whose name would be the banner and
    // HOME together, so only PATH remains.
    const Case cases[] = {
        {"A=b=c", {{"A", "b=c"}}},
        {"A=|B=", {{"A", ""}, {"B", ""}}},
        {"=x|plain|A=1", {{"A", "1"}}},
        {"||A=1|||B=2|", {{"A", "1"}, {"B", "2"}}},
        {"F=() { echo one\n echo two\n}", {{"F", "() { echo one\n echo two\n}"}}},
        {"A=first|A=second", {{"A", "second"}}},
        {"BASH_FUNC_f%%=() { :; }", {{"BASH_FUNC_f%%", "() { :; }"}}},
        // Banner text in front of the first name: that name is no variable of the user's.
        {"Welcome to the box\nHOME=/x|PATH=/bin", {{"PATH", "/bin"}}},
        {"\x1b[1mHOME=/x|PATH=/bin", {{"PATH", "/bin"}}},
        {"", {}},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(ShellEnvironment::parse(nul(item.entries)), item.expected) << item.entries;
    }
}

TEST(ShellEnvironmentParseTests, InvalidTextBecomesReplacementCharacters) {
    // The byte FF never occurs in UTF-8 and becomes U+FFFD, which is EF BF BD. The literals are
    // split before the b, which would otherwise be read as another hex digit.
    EXPECT_EQ(ShellEnvironment::parse("A=\xff" "b"), (Environment{{"A", "\xEF\xBF\xBD" "b"}}));
}

TEST(ShellEnvironmentParseTests, FencedOutputIsWhatStandsBetweenTheFences) {
    // The start fence is the marker and a NUL. The NUL is added as a string of length one, because
    // appending the literal \"\\0\" would add nothing.
    std::string start = std::string(ShellEnvironment::startMarker) + std::string(1, '\0');
    std::string end(ShellEnvironment::endMarker);
    std::string banner = "\x1b]0;title\x07Last login: today\n";

    EXPECT_EQ(ShellEnvironment::parseFenced(banner + start + nul("A=1|B=2|") + end + "bye\n"),
              (Environment{{"A", "1"}, {"B", "2"}}));
    // An end marker printed before the start fence does not count.
    EXPECT_EQ(ShellEnvironment::parseFenced(end + start + nul("A=1|") + end), (Environment{{"A", "1"}}));
    EXPECT_EQ(ShellEnvironment::parseFenced(start + nul("A=1|")), std::nullopt) << "cut before the end marker";
    EXPECT_EQ(ShellEnvironment::parseFenced(std::string(ShellEnvironment::startMarker) + "A=1" + end), std::nullopt)
        << "a start marker without its NUL is no fence";
    EXPECT_EQ(ShellEnvironment::parseFenced(nul("A=1|") + end), std::nullopt);
    // Two fences with nothing between them are a complete answer without variables, which differs
    // from nullopt, the result when a fence is missing.
    EXPECT_EQ(ShellEnvironment::parseFenced(start + end), Environment{});
}

TEST(ShellEnvironmentParseTests, InteractiveScriptPrintsTheFences) {
    // The doubled backslash leaves \\0 for printf to turn into the NUL that completes the start
    // fence. env -0 ends each entry with a NUL, so line breaks inside values survive.
    EXPECT_EQ(ShellEnvironment::interactiveScript(),
              "/usr/bin/printf '__KESTROW_ENVIRONMENT__\\0'; /usr/bin/env -0; "
              "/usr/bin/printf '__KESTROW_ENVIRONMENT_END__'");
}

using testing::SavedVariable;

TEST(ShellEnvironmentDefaultShellTests, ShellVariableThenThePasswordDatabase) {
    SavedVariable shell("SHELL");
    ::setenv("SHELL", "/opt/fish", 1);
    EXPECT_EQ(ShellEnvironment::defaultShell(), "/opt/fish");

    // Tests run as root, whose login shell is set in the password database.
    ::setenv("SHELL", "", 1);
    // An empty SHELL is treated like an unset one.
    EXPECT_EQ(ShellEnvironment::defaultShell(), "/bin/bash");
    ::unsetenv("SHELL");
    EXPECT_EQ(ShellEnvironment::defaultShell(), "/bin/bash");
}

using testing::CountingRunner;

// A real bash login shell whose home folder is a temp folder with the given start-up files.
class LoginShellTests : public ::testing::Test {
protected:
    // Has to come before the test body, since bash looks for its start-up files under HOME.
    void SetUp() override { ::setenv("HOME", home.path().c_str(), 1); }

    // A bash login shell reads .bash_profile ahead of .bash_login and .profile.
    void profile(const std::string& text) { home.write(".bash_profile", text); }

    std::shared_ptr<CountingRunner> runner = std::make_shared<CountingRunner>();
    testing::TempDir home;
    testing::LogCapture log;

private:
    // Members are constructed before SetUp runs, so this one is built while HOME still has its
    // earlier value.
    SavedVariable savedHome_{"HOME"};
};

TEST_F(LoginShellTests, InteractiveAnswerIsExactlyTheVariablesBetweenTheFences) {
    profile("printf '\\033[1mWelcome\\033[0m\\nto the box\\n'\n"
            "export KESTROW_SHELL_MARK=\"$(printf 'two\\nlines')\"\n"
            "export KESTROW_SHELL_EMPTY=\n");
    home.write(".bash_logout", "echo 'see you'\n");
    ShellEnvironment environment(runner, "/bin/bash");

    Environment values = environment.values();
    EXPECT_EQ(values["KESTROW_SHELL_MARK"], "two\nlines");
    EXPECT_EQ(values["HOME"], home.path().string());
    for (const auto& [name, value] : values) {
        EXPECT_THAT(name, Not(HasSubstr("Welcome")));
        EXPECT_THAT(value, Not(HasSubstr("see you")));
    }
    EXPECT_EQ(environment.value("KESTROW_SHELL_EMPTY"), "");
    EXPECT_EQ(environment.value("KESTROW_SHELL_ABSENT"), std::nullopt);
    // The size is still that of the captured map: operator[] adds a name that is missing, but both
    // names read above were found with their values.
    EXPECT_THAT(log.messages(),
                Contains(fmt::format("captured {} variables from the interactive login shell", values.size())));
}

// The plain login shell is asked beside the interactive one and stopped when that one answers:
// being stopped is no failure and leaves no error line.
TEST_F(LoginShellTests, TheLoginShellStoppedAfterTheInteractiveAnswerLogsNothing) {
    // $- contains an i only in an interactive shell, so the plain login shell sleeps for 30
    // seconds and is still busy when the other one answers.
    profile("case $- in *i*) ;; *) sleep 30 ;; esac\n"
            "export KESTROW_SHELL_MARK=interactive\n");
    ShellEnvironment environment(runner, "/bin/bash");

    EXPECT_EQ(environment.value("KESTROW_SHELL_MARK"), "interactive");
    EXPECT_THAT(log.messages(), Not(Contains(HasSubstr("did not answer"))));
    EXPECT_THAT(log.messages(), Not(Contains(HasSubstr("exited"))));
}

TEST_F(LoginShellTests, LoginShellAnswersWhenTheInteractiveOneFails) {
    // The interactive shell leaves before it reaches the export, so the mark can come only from
    // the plain login shell.
    profile("case $- in *i*) exit 3 ;; esac\n"
            "export KESTROW_SHELL_MARK=login\n");
    ShellEnvironment environment(runner, "/bin/bash");

    Environment values = environment.values();
    EXPECT_EQ(values["KESTROW_SHELL_MARK"], "login");
    EXPECT_THAT(log.messages(), Contains("interactive login shell exited 3"));
    EXPECT_THAT(log.messages(), Contains(fmt::format("captured {} variables from the login shell", values.size())));
}

TEST_F(LoginShellTests, NoShellGivesTheProcessEnvironment) {
    ShellEnvironment environment(runner, home / "no-such-shell");

    EXPECT_EQ(environment.values(), processEnvironment());
    EXPECT_THAT(log.messages(), Contains("interactive login shell did not answer (<private>)"));
    EXPECT_THAT(log.messages(), Contains("login shell did not answer (<private>)"));
    // This line has to be the last one logged, after both shells have failed. The two lines above
    // may stand anywhere in the log.
    EXPECT_EQ(log.messages().back(), "no shell answered; using the process environment");
}

TEST_F(LoginShellTests, CallersShareOneCaptureForTheInstancesLife) {
    // The short sleep keeps the capture under way long enough for the second thread to ask while
    // the first is waiting.
    profile("sleep 0.2\nexport KESTROW_SHELL_MARK=shared\n");
    ShellEnvironment environment(runner, "/bin/bash");

    Environment first, second;
    std::thread one([&] { first = environment.values(); });
    std::thread two([&] { second = environment.values(); });
    one.join();
    two.join();

    EXPECT_EQ(first["KESTROW_SHELL_MARK"], "shared");
    EXPECT_EQ(first, second);
    EXPECT_EQ(environment.values(), first);
    EXPECT_EQ(runner->runs.load(), 2) << "each of the two shells runs once";
}

TEST_F(LoginShellTests, ACancelledCallerStillGetsTheMapAndStopsNoShell) {
    profile("sleep 0.2\nexport KESTROW_SHELL_MARK=kept\n");
    ShellEnvironment environment(runner, "/bin/bash");

    Environment received;
    Task caller([&] { received = environment.values(); });
    caller.cancel();
    caller.wait();

    // The mark is exported after the sleep, so its presence shows that the shell ran on to its end
    // although the caller was cancelled.
    EXPECT_EQ(received["KESTROW_SHELL_MARK"], "kept");
    EXPECT_THAT(log.messages(),
                Contains(fmt::format("captured {} variables from the interactive login shell", received.size())));
}

// Without room for the capture's thread (the account out of processes) the first caller captures
// the login shell's environment itself, and later callers get the same map.
TEST(ShellEnvironmentWithoutThreads, TheFirstCallerCapturesTheEnvironmentItself) {
    const int failed = testing::runAsNobodyOutOfThreads([] {
        const Environment shells{{"PATH", "/opt/agents/bin:/usr/bin"}, {"LANG", "C.UTF-8"}};
        ShellEnvironment environment(std::make_shared<testing::CapturedEnvironmentRunner>(shells), "/bin/sh");
        // Each check returns a number of its own: 1 for a wrong PATH, 2 for a map that differs
        // elsewhere, 0 when both hold.
        if (environment.value("PATH") != std::optional<std::string>("/opt/agents/bin:/usr/bin")) return 1;
        if (environment.values() != shells) return 2;
        return 0;
    });
    EXPECT_EQ(failed, 0) << "124: the capture threw; 134: an abort";
}

}  // namespace
}  // namespace kestrow
