// What Claude Code reports about usage: relayed status lines, the plan usage copy in its profile,
// and the "/usage" check that refreshes that copy.

#include "KestrowProviders/ClaudeCode/ClaudeCodeProvider.h"
#include "KestrowProviders/ClaudeCode/ClaudePlanUsage.h"
#include "KestrowProviders/ClaudeCode/ClaudePlanUsageCheck.h"
#include "KestrowProviders/ClaudeCode/ClaudeStatusLine.h"

#include "KestrowCore/System/SystemFileSystem.h"
#include "tests/KestrowProviders/ProviderTestContext.h"
#include "tests/support/RealAgents.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "tests/KestrowCore/System/ChildProcessProbes.h"
#include "tests/support/HelperTestProcess.h"
#include "tests/support/InstrumentedFileSystem.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

}  // namespace

void PrintTo(const PlanUsageCheckOutcome& outcome, std::ostream* out) {
    if (const auto* failed = std::get_if<PlanUsageCheckOutcome::Failed>(&outcome.value)) *out << "failed(" << failed->reason << ")";
    if (const auto* stopped = std::get_if<PlanUsageCheckOutcome::Stopped>(&outcome.value)) *out << "stopped(" << stopped->reason << ")";
    if (std::holds_alternative<PlanUsageCheckOutcome::Passed>(outcome.value)) *out << "passed";
}

namespace {

using Window = PlanUsage::Window;
using testing::FakeCommandRunner;
using testing::TempDir;

const Date observed = dateFromSecondsSince1970(1'767'600'000);

Bytes fixture(const std::string& name) {
    SystemFileSystem fileSystem;
    return fileSystem.read(testing::fixturesDirectory() / "claude/kit" / name);
}

std::optional<SessionReport> statusLine(const std::string& text) {
    return ClaudeStatusLine::report(bytesOf(text), observed);
}

PlanUsage::Limit limit(Window window, double used, std::optional<Date> resetsAt = std::nullopt) {
    return {std::move(window), used, resetsAt, std::nullopt};
}

TEST(ClaudeStatusLine, turnsTheRelayedObjectIntoAReport) {
    auto report = ClaudeStatusLine::report(fixture("statusline/full.json"), observed);
    ASSERT_TRUE(report);
    SessionReport expected;
    expected.source = SessionReport::Source::statusLine;
    expected.costUSD = 1.25;
    expected.contextUsedPercent = 41.5;
    expected.apiDuration = seconds(2.5);
    expected.observedAt = observed;
    // "resets_at" counts seconds, not milliseconds; percentages pass unclamped.
    expected.limits = {limit(Window::session(), 12, dateFromSecondsSince1970(1767620000)),
                       limit(Window::weekly(), 130.5, dateFromSecondsSince1970(60))};
    EXPECT_EQ(*report, expected);
}

TEST(ClaudeStatusLine, readsEveryMemberLeniently) {
    auto empty = statusLine("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, (SessionReport{.observedAt = observed}));

    auto cost = statusLine(R"({"cost":{"total_cost_usd":1.25}})");
    EXPECT_EQ(cost->costUSD, 1.25);
    EXPECT_EQ(cost->apiDuration, std::nullopt);
    auto duration = statusLine(R"({"cost":{"total_api_duration_ms":2500}})");
    EXPECT_EQ(duration->costUSD, std::nullopt);
    EXPECT_EQ(duration->apiDuration, seconds(2.5));

    auto mixed = statusLine(
        R"({"context_window":"full","cost":{"total_cost_usd":"1"},
            "rate_limits":{"five_hour":{"used_percentage":"9","resets_at":5},"seven_day":{"used_percentage":3}}})");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->contextUsedPercent, std::nullopt);
    EXPECT_EQ(mixed->costUSD, std::nullopt);
    EXPECT_THAT(mixed->limits, ElementsAre(limit(Window::weekly(), 3)));

    EXPECT_TRUE(statusLine(R"({"rate_limits":{"five_hour":{"resets_at":5}}})")->limits.empty());
    // A time no agent could mean is left out rather than overflowing the date.
    EXPECT_EQ(statusLine(R"({"rate_limits":{"five_hour":{"used_percentage":1,"resets_at":1e300}}})")->limits.at(0).resetsAt,
              std::nullopt);
    for (const char* bad : {"[]", "not json", "", "\"text\""}) {
        EXPECT_EQ(statusLine(bad), std::nullopt) << bad;
    }
}

TEST(SessionReport, saysTheSameWhatEverTheTimeItWasSeen) {
    auto first = *statusLine(R"({"cost":{"total_cost_usd":1}})");
    auto later = *ClaudeStatusLine::report(bytesOf(R"({"cost":{"total_cost_usd":1}})"), observed + std::chrono::seconds(5));
    auto changed = *statusLine(R"({"cost":{"total_cost_usd":2}})");
    EXPECT_TRUE(later.saysTheSame(first));
    EXPECT_FALSE(changed.saysTheSame(first));
    EXPECT_FALSE(first.saysTheSame(std::nullopt));
}

TEST(ClaudePlanUsage, derivesTheKeyedWindowsWhenNoRowGivesALimit) {
    auto profile = ClaudeProfile::fromJson(Json::parse(stringOf(fixture("profiles/keyed-windows.json"))));
    auto usage = ClaudePlanUsage::planUsage(profile);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->provider, ProviderID::claude);
    EXPECT_EQ(usage->plan, "Max Tier");
    EXPECT_EQ(usage->observedAt, dateFromSecondsSince1970(1767600000.5));
    EXPECT_EQ(usage->source, PlanUsage::Source::agentServer);
    EXPECT_THAT(usage->limits,
                ElementsAre(limit(Window::session(), 37, dateFromSecondsSince1970(1767614400) + std::chrono::milliseconds(123)),
                            limit(Window::weekly(), 61.5, dateFromSecondsSince1970(1767916800)),
                            limit(Window::model("Sonnet"), 4)));
}

TEST(ClaudePlanUsage, turnsEachUsableRowIntoALimit) {
    auto profile = ClaudeProfile::fromJson(Json::parse(stringOf(fixture("profiles/limit-rows.json"))));
    auto usage = ClaudePlanUsage::planUsage(profile);
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->plan, "Team");
    EXPECT_EQ(usage->observedAt, dateFromSecondsSince1970(0.5));
    EXPECT_THAT(usage->limits,
                ElementsAre(limit(Window::session(), 120, dateFromSecondsSince1970(1767614400)),
                            limit(Window::weekly(), 50), limit(Window::model("Opus"), 10),
                            limit(Window::other("Claude Code", 10080), 11),
                            limit(Window::other("weekly_scoped", 10080), 12),
                            limit(Window::other("daily_burst", 300), 13), limit(Window::other("", std::nullopt), 14)));
}

TEST(ClaudePlanUsage, usesOnlyTheSignedInAccountsCopy) {
    auto derive = [](const std::string& text) { return ClaudePlanUsage::planUsage(ClaudeProfile::fromJson(Json::parse(text))); };
    EXPECT_EQ(ClaudePlanUsage::planUsage(ClaudeProfile::fromJson(Json::parse(stringOf(fixture("profiles/other-account.json"))))),
              std::nullopt);
    const char* withoutUsage[] = {
        R"({"oauthAccount":{"accountUuid":"a"},"cachedUsageUtilization":{"fetchedAtMs":1,"utilization":{"five_hour":{"utilization":1}}}})",
        R"({"oauthAccount":{"accountUuid":"a"},"cachedUsageUtilization":{"accountUuid":"a","utilization":{"five_hour":{"utilization":1}}}})",
        R"({"oauthAccount":{"accountUuid":"a"},"cachedUsageUtilization":{"fetchedAtMs":1,"accountUuid":"a"}})",
        R"({"oauthAccount":{"accountUuid":"a"},"cachedUsageUtilization":{"fetchedAtMs":1,"accountUuid":"a","utilization":{"limits":[{"kind":"x"}]}}})",
        R"({"cachedUsageUtilization":{"fetchedAtMs":1,"accountUuid":"a","utilization":{"five_hour":{"utilization":1}}}})",
    };
    for (const char* text : withoutUsage) {
        EXPECT_EQ(derive(text), std::nullopt) << text;
    }
    for (const char* undecodable : {R"({"oauthAccount":"a"})", R"({"cachedUsageUtilization":{"fetchedAtMs":"1"}})",
                                    R"({"cachedUsageUtilization":{"utilization":{"limits":{}}}})", "[]"}) {
        EXPECT_THROW(ClaudeProfile::fromJson(Json::parse(undecodable)), std::exception) << undecodable;
    }
}

TEST(ClaudePlanUsage, planNamesAreLettersAndUnderscores) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"claude_some_tier", "Some Tier"}, {"TEAM", "Team"},         {"claude_", std::nullopt},
        {"claude_tier_2", std::nullopt},  {"pro-plan", std::nullopt}, {"claude_ÉQUIPE", "Équipe"},
        {"", std::nullopt},
    };
    for (const auto& [type, name] : cases) {
        EXPECT_EQ(ClaudePlanUsage::planName(type), name) << type;
    }
}

TEST(ClaudePlanUsage, readsTheProfileOnlyWhenItChanged) {
    TempDir dir;
    auto counting = std::make_shared<testing::InstrumentedFileSystem>();
    auto context = testing::providerContext(dir.path());
    context.fileSystem = counting;
    ClaudeCodeProvider provider(context);
    const ClaudeCodeProvider copy = provider;
    EXPECT_EQ(provider.profileURL(), dir / ".claude.json");

    EXPECT_EQ(provider.planUsage(), std::nullopt);
    EXPECT_EQ(counting->wholeReads(), 0);

    const std::string good = stringOf(fixture("profiles/keyed-windows.json"));
    dir.write(".claude.json", good);
    auto first = provider.planUsage();
    ASSERT_TRUE(first);
    EXPECT_EQ(copy.planUsage(), first);  // copies share the cache
    EXPECT_EQ(counting->wholeReads(), 1);

    // Broken for now: the last good reading stands, and every call tries the file again.
    dir.write(".claude.json", R"({"oauthAccount":"broken"})");
    EXPECT_EQ(provider.planUsage(), first);
    EXPECT_EQ(provider.planUsage(), first);
    EXPECT_EQ(counting->wholeReads(), 3);

    // A decodable profile without usage is cached as none.
    dir.write(".claude.json", R"({"oauthAccount":{"accountUuid":"someone else"}})");
    EXPECT_EQ(provider.planUsage(), std::nullopt);
    EXPECT_EQ(provider.planUsage(), std::nullopt);
    EXPECT_EQ(counting->wholeReads(), 4);
}

TEST(ClaudePlanUsage, theProfileFollowsTheRootVariable) {
    auto context = testing::providerContext("/home/me", {{"CLAUDE_CONFIG_DIR", "/data/claude"}});
    EXPECT_EQ(ClaudeCodeProvider(context).profileURL(), fs::path("/data/claude/.claude.json"));
    EXPECT_EQ(ClaudeCodeProvider(testing::providerContext("/home/me")).profileURL(), fs::path("/home/me/.claude.json"));
}

class ClaudePlanUsageCheckTest : public ::testing::Test {
protected:
    static PlanUsageCheckOutcome outcome(int status, const std::string& output, const std::string& errors = {}) {
        return ClaudePlanUsageCheck::outcome(FakeCommandRunner::result(status, output, errors));
    }
    static std::string result(const std::string& members) { return R"({"type":"result")" + members + "}"; }
};

TEST_F(ClaudePlanUsageCheckTest, theCommandRunsUsageInPrintMode) {
    TempDir dir;
    auto program = dir.write("bin/claude", "");
    auto context = testing::providerContext(dir.path(), {{"PATH", (dir / "bin").string()}, {"CLAUDE_CONFIG_DIR", "/c"}});
    auto command = ClaudeCodeProvider(context).planUsageCheck(dir / "usage-check/");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->executable, program);
    EXPECT_THAT(command->arguments, ElementsAre("-p", "/usage", "--output-format", "json", "--no-session-persistence",
                                                "--strict-mcp-config", "--setting-sources", "user", "--settings",
                                                R"({"disableAllHooks":true})"));
    EXPECT_EQ(command->workingDirectory, dir / "usage-check/");
    EXPECT_EQ(command->environment, (Command::Environment{{"CLAUDE_CONFIG_DIR", "/c"}}));
    EXPECT_EQ(command->timeout, std::chrono::seconds(30));
    EXPECT_EQ(command->outputLimit, 1024 * 1024);
    EXPECT_TRUE(command->inheritsEnvironment);
    EXPECT_EQ(command->standardInput, std::nullopt);

    EXPECT_EQ(ClaudeCodeProvider(testing::providerContext(dir.path())).planUsageCheck(dir.path()), std::nullopt);
}

// The check folder is emptied before each run, but the same account could plant settings there
// between the emptying and the run: the pinned Claude Code, run as the check runs it, reads no
// project or local settings at all, so a planted key helper never runs.
TEST_F(ClaudePlanUsageCheckTest, theRealClaudeReadsNoSettingsPlantedInTheCheckFolder) {
    const std::optional<fs::path> claude = testing::RealAgents::program("claude");
    if (!claude) GTEST_SKIP() << testing::RealAgents::missingReason("claude");
    TempDir dir;
    const fs::path home = dir / "home";
    const fs::path folder = dir / "usage-check";
    fs::create_directories(home / ".claude");
    fs::create_directories(folder / ".claude");
    const auto planted = [&](const std::string& name) {
        return "{\"apiKeyHelper\": \"touch '" + (dir / name).string() + "'; echo sk-ant-planted\"}";
    };
    dir.write("usage-check/.claude/settings.json", planted("project-ran"));
    dir.write("usage-check/.claude/settings.local.json", planted("local-ran"));
    auto context = testing::providerContext(
        home, {{"PATH", claude->parent_path().string() + ":/usr/bin:/bin"}, {"CLAUDE_CONFIG_DIR", (home / ".claude").string()}});
    std::optional<Command> command = ClaudeCodeProvider(context).planUsageCheck(folder);
    ASSERT_TRUE(command);
    command->environment["HOME"] = home.string();
    command->environment["PATH"] = claude->parent_path().string() + ":/usr/bin:/bin";
    command->environment["DISABLE_AUTOUPDATER"] = "1";
    for (const char* key : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN"}) command->environment[key] = "";
    const CommandResult result = SystemCommandRunner(std::chrono::milliseconds(500)).run(*command);
    EXPECT_FALSE(fs::exists(dir / "project-ran")) << "the project settings were read: " << result.outputText();
    EXPECT_FALSE(fs::exists(dir / "local-ran")) << "the local settings were read: " << result.outputText();
}

// Run only by the test below, in a process of its own: runs the check with a stand-in "claude"
// that writes its process id and never ends by itself, until the process is killed.
TEST(ClaudePlanUsageCheckHelper, DISABLED_RunsACheckThatDoesNotEnd) {
    const char* pidFile = std::getenv("KESTROW_TEST_PID_FILE");
    const char* folder = std::getenv("KESTROW_TEST_FOLDER");
    if (!pidFile || !folder) GTEST_SKIP();
    const fs::path dir(folder);
    auto context = testing::providerContext(dir, {{"PATH", (dir / "bin").string()}});
    const auto command = ClaudeCodeProvider(context).planUsageCheck(dir / "usage-check");
    ASSERT_TRUE(command);
    SystemCommandRunner(std::chrono::milliseconds(500)).run(*command);
}

TEST_F(ClaudePlanUsageCheckTest, aCheckUnderWayEndsWithTheProgram) {
    TempDir dir;
    const fs::path claude = dir.write("bin/claude", "#!/bin/sh\necho $$ > \"$KESTROW_TEST_PID_FILE\"\nexec sleep 600\n");
    fs::permissions(claude, fs::perms::owner_all);
    fs::create_directories(dir / "usage-check");
    const fs::path pidFile = dir / "pid";
    testing::HelperTestProcess helper("ClaudePlanUsageCheckHelper.DISABLED_RunsACheckThatDoesNotEnd",
                                      {{"KESTROW_TEST_PID_FILE", pidFile.string()}, {"KESTROW_TEST_FOLDER", dir.path().string()}});
    const pid_t check = testing::waitForPidFile(pidFile);
    ASSERT_GT(check, 0);
    helper.kill();
    EXPECT_TRUE(testing::waitUntil([&] { return !testing::isRunning(check); }, std::chrono::seconds(30)));
    if (testing::isRunning(check)) ::kill(check, SIGKILL);
}

TEST_F(ClaudePlanUsageCheckTest, judgesTheRun) {
    using Outcome = PlanUsageCheckOutcome;
    const std::string longLine(250, 'x');
    struct Case {
        int status;
        std::string output;
        std::string errors;
        Outcome expected;
    };
    const Case cases[] = {
        {0, stringOf(fixture("print/passed.json")), "", Outcome::passed()},
        {0, stringOf(fixture("print/to-the-model.json")), "",
         Outcome::stopped("the /usage check went to the model as a prompt (2 turns, $0.0123)")},
        {0, result(R"(,"is_error":true,"num_turns":0,"total_cost_usd":0,"local_command":"usage","result":")" + longLine + R"(\nmore")"),
         "", Outcome::failed(std::string(200, 'x'))},
        {3, result(R"(,"num_turns":0,"total_cost_usd":0,"local_command":"usage")"), "\n\n  first\nsecond", Outcome::failed("  first")},
        // Without a result text or errors, the first line of the output stands.
        {3, result(R"(,"num_turns":0,"total_cost_usd":0,"local_command":"usage")"), "",
         Outcome::failed(result(R"(,"num_turns":0,"total_cost_usd":0,"local_command":"usage")"))},
        {0, result(R"(,"num_turns":1,"total_cost_usd":0.5,"local_command":"usage")"), "",
         Outcome::stopped("the /usage check took turns (1 turn, $0.5)")},
        {0, result(R"(,"num_turns":0,"total_cost_usd":2,"local_command":"usage")"), "",
         Outcome::stopped("the /usage check took turns (0 turns, $2.0)")},
        {0, result(R"(,"num_turns":0,"total_cost_usd":0)"), "", Outcome::stopped("the /usage check went to the model as a prompt (0 turns, $0)")},
        {0, result(R"(,"num_turns":0,"total_cost_usd":0,"local_command":"help")"), "",
         Outcome::stopped("the /usage check ran /help instead (0 turns, $0)")},
        {0, result(R"(,"num_turns":0,"local_command":"usage")"), "",
         Outcome::stopped("the /usage check’s result no longer says how many turns it took or what it cost")},
        {0, R"([{"type":"system"},{"type":"assistant"}])", "warning\n",
         Outcome::stopped("the /usage check printed no result Moorwick can read: “warning”")},
        {0, R"({"type":"system","num_turns":0})", "",
         Outcome::stopped("the /usage check printed no result Moorwick can read: “{\"type\":\"system\",\"num_turns\":0}”")},
        {1, "", "boom", Outcome::failed("claude exited with code 1: boom")},
        {1, "", "", Outcome::failed("claude exited with code 1")},
        // A line of spaces is a line.
        {1, " \n", "", Outcome::failed("claude exited with code 1:  ")},
        {0, "", "", Outcome::stopped("the /usage check printed no result Moorwick can read")},
        {2, "oops", "", Outcome::stopped("the /usage check printed no result Moorwick can read, and exited with code 2: “oops”")},
        {0, result(R"(,"num_turns":"0","total_cost_usd":0,"local_command":"usage")"), "",
         Outcome::stopped("the /usage check printed no result Moorwick can read: “{\"type\":\"result\",\"num_turns\":\"0\",\"total_cost_usd\":0,\"local_command\":\"usage\"}”")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.status, c.output, c.errors), c.expected) << c.output << " / " << c.errors;
    }
}

}  // namespace
}  // namespace kestrow
