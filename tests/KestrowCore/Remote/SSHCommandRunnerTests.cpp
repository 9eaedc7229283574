/*
 * Checks how SSHCommandRunner turns the local ssh process's output, exit status and exceptions
 * into results, errors and reports. Fake local runners answer in place of ssh: they read the start
 * mark out of the script they are fed and print it back, so the runner can tell a banner from the
 * script's own output. Besides the returned or thrown outcome, tests look at two side effects, the
 * reports of an unanswering machine and the channel budget. Plain and streamed runs go through the
 * same table of failures, and a bytewise runner covers marks split over pieces.
 */
#include "KestrowCore/Remote/SSHCommandRunner.h"

#include "KestrowCore/System/SystemError.h"
#include "tests/support/FakeCommandRunner.h"

#include <gtest/gtest.h>

#include <regex>
#include <span>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using ::testing::_;
using ::testing::Invoke;
using testing::FakeCommandRunner;

// The start mark of the script a command feeds to the remote shell.
std::string startMarkOf(const Command& command) {
    // The text needs a name of its own because the match holds iterators into it until the mark is
    // copied out on return. The input is dereferenced unchecked, so this suits only commands that
    // carry one.
    const std::string text = stringOf(*command.standardInput);
    std::smatch match;
    // After C++ and regex escaping the pattern looks for printf '%s\n' 'MARK' with a literal
    // backslash and n. If nothing matches, the expectation fails but the test goes on with an
    // empty mark.
    EXPECT_TRUE(std::regex_search(text, match, std::regex("printf '%s\\\\n' '([A-Za-z0-9_]+)'")));
    return match[1];
}

// ssh's answer: `before` (a banner), the start mark when `marked`, then `after`.
auto answering(int status, std::string after, std::string errors = {}, bool marked = true) {
    // Everything is captured by copy, since the returned function is stored in tables and called
    // after the arguments are gone. The mark is looked up per call, as it belongs to the script in
    // that command.
    return [=](const Command& command) {
        std::string printed = "banner\n";
        if (marked) printed += startMarkOf(command) + "\n";
        return FakeCommandRunner::result(status, printed + after, errors);
    };
}

struct RunnerFixture : ::testing::Test {
    std::shared_ptr<FakeCommandRunner> local = std::make_shared<FakeCommandRunner>();
    std::shared_ptr<RemoteChannelBudget> budget = RemoteChannelBudget::make();
    std::vector<SSHCommandRunner::Unanswered> reports;
    bool admits = true;

    SSHCommandRunner runner(bool ownConnection = false) {
        // Each call builds a new runner over the same local fake, budget and reports. The
        // callbacks hold the fixture itself, so admits can be changed after a runner is made, and
        // a runner must not outlive the fixture.
        return SSHCommandRunner(
            SSHTransport{"/usr/bin/ssh", "host", "/tmp/c", {{"K", "v"}}}, local, [this] { return admits; },
            [this](const SSHCommandRunner::Unanswered& u) { reports.push_back(u); }, ownConnection, budget);
    }
    static RemoteScript script(std::string body = "echo hi") { return RemoteScript::make(std::move(body), RemoteToken::make("KESTROW_")); }
};

TEST_F(RunnerFixture, ARunCutsTheBannerAwayAndKeepsTheLimit) {
    EXPECT_CALL(*local, run(_)).WillOnce(Invoke([](const Command& command) {
        EXPECT_EQ(command.arguments.back(), "exec /bin/sh -s");
        EXPECT_EQ(command.arguments[command.arguments.size() - 2], "host");
        // The caller's limit of 4 counts only bytes after the mark, so the local command gets
        // extra room for the banner and the mark.
        EXPECT_EQ(command.outputLimit, 4 + SSHCommandRunner::outputSlack);
        EXPECT_TRUE(command.inheritsEnvironment);
        EXPECT_EQ(command.environment.at("K"), "v");
        return answering(0, "12345")(command);
    }));
    const RemoteRunResult result = runner().run(script(), 20s, 4);
    // Of the five bytes after the mark four are kept, and the missing one is what sets
    // isTruncated.
    EXPECT_EQ(result.output, bytesOf("1234"));
    EXPECT_TRUE(result.isTruncated);
    // A finished run gives its channel back to the budget.
    EXPECT_EQ(budget->usage().inUse(), 0);
}

TEST_F(RunnerFixture, FailuresOfSshTheMasterOrTheScriptHaveFixedWords) {
    // The probe flag picks a script body of just true, and masterAnswers decides what the fake
    // replies to a check of the master. An empty thrown means the run returns a result, an empty
    // reported means nobody is told, and lingering is the count the budget shows afterwards.
    struct Case {
        const char* name;
        std::function<CommandResult(const Command&)> answer;
        bool probe;
        bool masterAnswers;
        std::optional<RemoteError> thrown;
        std::optional<std::string> reported;
        std::int64_t lingering;
    };
    // Status 255 is ambiguous, as ssh uses it for its own failures and a script may exit with it
    // too. Without the mark it means an unreachable machine, unless the error text speaks of a
    // refused session. With the mark the master decides: if it answers, 255 is the script's own
    // status. A time-out is reported in both forms, but only a probe's is thrown as unreachable,
    // and a refused probe is no error. Refusals and time-outs leave one channel lingering.
    const Case cases[] = {
        {"no mark, shell failed", answering(127, "", "x\n  sh: not found \t\n\n", false), false, true,
         RemoteError::unreadable("the script did not start (exit 127): sh: not found"), std::nullopt, 0},
        {"no mark, nothing said", answering(2, "", "", false), false, true,
         RemoteError::unreadable("the script did not start (exit 2)"), std::nullopt, 0},
        {"refused channel", answering(255, "", "mux_client_request_session: session request failed: x", false), false,
         true, RemoteError::refused("the computer refused another channel: every one it allows is in use"),
         std::nullopt, 1},
        {"refused probe", answering(255, "", "session request failed", false), true, true, std::nullopt, std::nullopt,
         1},
        {"no mark, 255", answering(255, "", "", false), false, true, RemoteError::unreachable("ssh exited 255"),
         "ssh exited 255", 0},
        {"script exited 255, master up", answering(255, "out"), false, true, std::nullopt, std::nullopt, 0},
        {"script exited 255, master gone", answering(255, "out", "Broken pipe"), false, false,
         RemoteError::unreachable("Broken pipe"), "Broken pipe", 0},
        {"time-out", [](const Command&) -> CommandResult { throw SystemError("run", std::nullopt, ETIMEDOUT); },
         false, true, RemoteError::timedOut(20s), "no answer within 20 s", 1},
        {"probe time-out", [](const Command&) -> CommandResult { throw SystemError("run", std::nullopt, ETIMEDOUT); },
         true, true, RemoteError::unreachable("no answer within 20 s"), "no answer within 20 s", 1},
        {"spawn failure",
         [](const Command&) -> CommandResult { throw SystemError("spawn", "/usr/bin/ssh", ENOENT, "No such file"); },
         false, true, RemoteError::unreachable("ssh could not be started: No such file"),
         "ssh could not be started: No such file", 0},
    };
    // Both ways of running must agree on every row, so the whole table is run twice.
    for (const bool streamed : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (streamed ? ", streamed" : ""));
        // A new budget per case keeps a lingering channel of an earlier row out of this row's
        // count.
        budget = RemoteChannelBudget::make();
        reports.clear();
        ::testing::Mock::VerifyAndClearExpectations(local.get());
        EXPECT_CALL(*local, run(_)).WillRepeatedly(Invoke([&](const Command& command) {
            // The third argument from the end tells the two commands apart: a check ends in check,
            // --, host, while a channel ends in --, host, exec /bin/sh -s.
            if (command.arguments[command.arguments.size() - 3] == "check") {
                return FakeCommandRunner::result(c.masterAnswers ? 0 : 255);
            }
            return c.answer(command);
        }));
        std::optional<RemoteError> thrown;
        RemoteRunResult result;
        try {
            // The blanks around true are deliberate: the script still has to be recognised as a
            // probe.
            const RemoteScript body = script(c.probe ? " true\n" : "echo");
            // The 20 s given here are the ones named in the expected time-out texts.
            result = streamed ? runner().runStreaming(body, 20s, 100, nullptr, [](std::span<const std::uint8_t>) { return true; })
                              : runner().run(body, 20s, 100);
        } catch (const RemoteError& error) {
            thrown = error;
        }
        EXPECT_EQ(thrown, c.thrown);
        if (c.reported) {
            // This has to be fatal, because the next line reads the first report.
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0], (SSHCommandRunner::Unanswered{*c.reported, c.probe}));
        } else {
            EXPECT_TRUE(reports.empty());
        }
        EXPECT_EQ(budget->usage().lingering, c.lingering);
        // However the run ended, by result or by exception, it must not keep holding its channel.
        EXPECT_TRUE(budget->usage().held.empty());
    }
}

// Hands the scripted output over one byte at a time, as a slow link would.
class BytewiseRunner final : public CommandRunning {
public:
    std::function<CommandResult(const Command&)> answer;
    CommandResult run(const Command& command) override { return answer(command); }
    CommandResult runStreaming(const Command& command, const OutputSink& reader) override {
        CommandResult result = answer(command);
        for (std::size_t at = 0; at < result.output.size(); ++at) {
            // A reader that returns false stops the loop at once, and the result is marked as
            // truncated in place of an error.
            if (!reader(std::span<const std::uint8_t>(result.output).subspan(at, 1))) {
                result.isTruncated = true;
                break;
            }
        }
        // The bytes have already gone to the reader, so the result must not carry them a second
        // time.
        result.output.clear();
        return result;
    }
};

TEST(SSHCommandRunnerStreamingTests, TheMarkIsFoundAcrossPiecesAndAStoppingReaderIsNoFailure) {
    const auto bytewise = std::make_shared<BytewiseRunner>();
    std::vector<SSHCommandRunner::Unanswered> reports;
    const auto budget = RemoteChannelBudget::make();
    // A null admission check is allowed here and lets the runs through.
    SSHCommandRunner runner(SSHTransport{"/usr/bin/ssh", "host", "/tmp/c", {}}, bytewise, nullptr,
                            [&](const SSHCommandRunner::Unanswered& u) { reports.push_back(u); }, false, budget);
    const RemoteScript body = RemoteScript::make("echo", RemoteToken::make("KESTROW_"));
    std::string handed;
    const auto collect = [&](std::span<const std::uint8_t> piece) {
        handed.append(piece.begin(), piece.end());
        return true;
    };
    struct Case {
        std::string banner;
        std::string after;
        std::int64_t limit;
        std::string handed;
        bool truncated;
    };
    // The first row has the mark at the very start. The second has a banner line holding just the
    // mark's prefix, which must not be taken for the mark, and a limit of 4 that cuts 12345 to
    // 1234. The third shows that the 70,001 bytes before the mark do not count against a limit of
    // 100.
    for (const Case& c : {Case{"", "12345", 100, "12345", false}, Case{"banner\nKESTROW_\n", "12345", 4, "1234", true},
                          Case{std::string(70'000, 'b') + "\n", "1\n2", 100, "1\n2", false}}) {
        bytewise->answer = [&](const Command& command) {
            return FakeCommandRunner::result(0, c.banner + startMarkOf(command) + "\n" + c.after);
        };
        handed.clear();
        const RemoteRunResult result = runner.runStreaming(body, 20s, c.limit, nullptr, collect);
        EXPECT_EQ(handed, c.handed);
        EXPECT_EQ(result.isTruncated, c.truncated);
        EXPECT_TRUE(result.output.empty());
    }

    // ssh's 255 after the reader stopped it is the stop, not a lost machine: no check of the
    // master (which would fail here), no report, no error.
    bytewise->answer = [&](const Command& command) {
        // If the runner did ask, this answer would turn the stop into an unreachable machine, so
        // the expectations below also prove that it does not.
        if (command.arguments[command.arguments.size() - 3] == "check") return FakeCommandRunner::result(255);
        return FakeCommandRunner::result(255, startMarkOf(command) + "\nmore than wanted", "Killed by signal 15.");
    };
    handed.clear();
    const RemoteRunResult stopped = runner.runStreaming(body, 20s, 100, nullptr, [&](std::span<const std::uint8_t> piece) {
        handed.append(piece.begin(), piece.end());
        // Pieces are one byte long, so the size reaches 4 with the e of "more" and the reader
        // stops there.
        return handed.size() < 4;
    });
    EXPECT_EQ(handed, "more");
    EXPECT_TRUE(stopped.isTruncated);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(budget->usage().held.empty());
    EXPECT_EQ(budget->usage().lingering, 0);

    // What the reader throws is the run's error, not a failure of the machine.
    EXPECT_THROW(runner.runStreaming(body, 20s, 100, nullptr,
                                     [](std::span<const std::uint8_t>) -> bool { throw std::logic_error("reader"); }),
                 std::logic_error);
    EXPECT_TRUE(reports.empty());
}

TEST_F(RunnerFixture, RefusalsBeforeAnythingStarts) {
    // A refusal has to come before any local process starts, including a check of the master.
    EXPECT_CALL(*local, run(_)).Times(0);
    admits = false;
    EXPECT_THROW(runner().run(script(), 1s, 10), RemoteError);
    EXPECT_THROW(runner().open(script()), RemoteError);
    try {
        // The gate is still shut here, yet the expected error is the one about the master: a
        // runner with its own connection has none to open a channel over, and that is what the
        // caller hears.
        runner(true).open(script());
        FAIL();
    } catch (const RemoteError& error) {
        EXPECT_EQ(error, RemoteError::refused("a channel is only ever opened over the master"));
    }
    Command withInput;
    withInput.standardInput = Bytes{};
    EXPECT_THROW(runner().run(withInput), RemoteError);
    // Although the fixture passes a budget in, a runner with its own connection shows none, since
    // it takes no channel of the master.
    EXPECT_EQ(runner(true).channelBudget(), nullptr);
}

TEST_F(RunnerFixture, ACommandRunsAsAScriptWithOnlyPortableNames) {
    EXPECT_CALL(*local, run(_)).WillOnce(Invoke([](const Command& command) {
        const std::string text = stringOf(*command.standardInput);
        // The environment is rebuilt with env -i, so the program gets just the names listed. A
        // hyphen cannot be part of a shell variable name, so BAD-NAME is dropped without an error
        // while the rest of the command still runs.
        EXPECT_NE(text.find("exec /usr/bin/env -i 'GOOD=1' '/usr/bin/git' 'status'"), std::string::npos) << text;
        EXPECT_EQ(text.find("BAD-NAME"), std::string::npos);
        return answering(3, "out", "err")(command);
    }));
    Command command;
    command.executable = "/usr/bin/git";
    command.arguments = {"status"};
    command.environment = {{"GOOD", "1"}, {"BAD-NAME", "2"}};
    command.timeout = 5s;
    command.outputLimit = 100;
    const CommandResult result = runner().leased(RemoteChannelKind::file).run(command);
    // Once the mark has been seen, a status such as 3 is the program's own result and is handed
    // back with its error text, not thrown.
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.output, bytesOf("out"));
    EXPECT_EQ(result.errorText(), "err");
}

TEST(SSHCommandRunnerWordsTests, LastLineAndNoAnswer) {
    EXPECT_EQ(SSHCommandRunner::lastLine("a\n \t word \t\n\n"), "word");
    // The three bytes after b are U+2028, a line separator, which ends a line just as a carriage
    // return with a newline does.
    EXPECT_EQ(SSHCommandRunner::lastLine("a\r\nb\xE2\x80\xA8"), "b");
    for (const char* nothing : {"", "\n\r\n", " \t "}) EXPECT_EQ(SSHCommandRunner::lastLine(nothing), std::nullopt);
    // Durations are rounded to the nearest second, a half going up: 2.5 s reads as 3 and 0.4 s as
    // 0.
    EXPECT_EQ(RemoteError::noAnswer(2500ms), "no answer within 3 s");
    EXPECT_EQ(RemoteError::noAnswer(400ms), "no answer within 0 s");
    EXPECT_TRUE(SSHCommandRunner::isProbe(RemoteScript::make("\n true \n", "m")));
    // The whole trimmed body must be true; a longer script that merely starts with it is an
    // ordinary run.
    EXPECT_FALSE(SSHCommandRunner::isProbe(RemoteScript::make("true; true", "m")));
}

}  // namespace
}  // namespace kestrow
