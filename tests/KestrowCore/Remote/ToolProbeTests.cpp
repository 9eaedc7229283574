/*
 * Checks ToolProbe from both ends: the shell script it writes to ask a machine about its tools,
 * and the reading of the lines that script prints. The first tests compare script text and parse
 * canned answers. The later ones run the script in several real shells against small fake tools,
 * then pass the output to the same answers method, so writer and reader are tested together.
 */
#include "KestrowCore/Remote/ToolProbe.h"

#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using StatDialect = RemoteConnectReport::StatDialect;

TEST(ToolProbeTests, TheScriptQuotesItsInputsAndKeepsTheDeadline) {
    // The tools are given out of order, and the keys and the script still list claude before
    // codex. An unknown stat dialect falls back to gnu, and a wait of 0 is raised to 1.
    const ToolProbe probe = ToolProbe::make({{"codex", "/o/it's"}, {"claude", "~/bin/claude"}}, StatDialect::unknown, std::nullopt,
                                            std::nullopt, 0);
    EXPECT_EQ(probe.keys, (std::vector<std::string>{"claude", "codex"}));
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix.
    EXPECT_EQ(probe.script.body.rfind("KS_PATH=''\nKS_STAT='gnu'\nKS_RT=''\nKS_WAIT=1\n", 0), 0u);
    // A quote inside a quoted word is written by closing the quotes, adding an escaped quote and
    // opening them again, so it's becomes 'it'\''s'.
    EXPECT_LT(probe.script.body.find("ks_probe 'claude'"), probe.script.body.find("ks_probe 'codex' '/o/it'\\''s'"));
}

TEST(ToolProbeTests, AnswerLines) {
    const ToolProbe probe = ToolProbe::make({{"claude", "/x"}}, StatDialect::gnu, std::nullopt, std::nullopt, 15);
    struct Case {
        const char* name;
        std::string output;
        std::int32_t status;
        std::optional<std::map<std::string, ToolProbe::Answer>> answers;
    };
    const ToolProbe::Answer noFile{"/x", std::nullopt, std::nullopt};
    const ToolProbe::Answer full{"/x", FileMetadata{1234, 5678, Date(std::chrono::seconds(86400))}, "2.1.3"};
    // The end line proves that the answer is complete. Without it, or with a failing status, there
    // is no answer at all, which differs from the empty map of a complete answer naming no tool.
    // Lines with an unknown key, a fifth field or an empty path are skipped. A stat that cannot be
    // read, with two numbers or a time too large for a date, keeps the path but drops the version
    // too.
    const Case cases[] = {
        {"only the end", "end\n", 0, std::map<std::string, ToolProbe::Answer>{}},
        {"no file", "claude\t/x\t\t\nend\n", 0, std::map<std::string, ToolProbe::Answer>{{"claude", noFile}}},
        {"a program", "banner\nclaude\t/x\t1234 5678 86400\tclaude 2.1.3 (Claude Code)\nend\n", 0,
         std::map<std::string, ToolProbe::Answer>{{"claude", full}}},
        {"no end", "claude\t/x\t\t\n", 0, std::nullopt},
        {"a failed run", "end\n", 1, std::nullopt},
        {"unknown key, fifth field, empty path, bad stat",
         "codex\t/y\t\t\nclaude\t/x\t1 2 3\tv\textra\nclaude\t\t\t\nclaude\t/x\t1 2\t1.2.3\nend\n", 0,
         std::map<std::string, ToolProbe::Answer>{{"claude", noFile}}},
        {"a modification time no date holds", "claude\t/x\t1 2 1e44\t1.2.3\nend\n", 0,
         std::map<std::string, ToolProbe::Answer>{{"claude", noFile}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(probe.answers(bytesOf(c.output), c.status), c.answers);
    }
    // A version needs three numbers and keeps a suffix such as -alpha.3; v1.2 has only two and
    // yields nothing.
    EXPECT_EQ(ToolProbe::version("codex-cli 0.46.0-alpha.3"), "0.46.0-alpha.3");
    EXPECT_EQ(ToolProbe::version("v1.2"), std::nullopt);
}

TEST(ToolProbeTests, ACheckedPathIsFoundOnlyWhenItIsAProgram) {
    RemoteConnectReport report;
    report.stat = StatDialect::gnu;
    report.environment["PATH"] = "/opt/bin:/bin";
    report.runtimeFolder = "/r";
    // With this state the folder /r must not reach the script, so KS_RT stays empty below.
    report.runtimeState = {RemoteConnectReport::RuntimeState::Kind::lookedOnly, {}};
    const ToolProbe probe = ToolProbe::checking("~/it's", ProviderID::codex, report);
    EXPECT_EQ(probe.keys, std::vector<std::string>{"codex"});
    EXPECT_EQ(probe.script.body.rfind("KS_PATH='/opt/bin:/bin'\nKS_STAT='gnu'\nKS_RT=''\nKS_WAIT=15\n", 0), 0u)
        << "a folder only looked at is not used";

    const FileMetadata file{1, 2, Date{}};
    using Check = RemoteExecutableCheck;
    using Answers = std::map<std::string, ToolProbe::Answer>;
    // No answers at all means unknown, while a complete answer lacking the tool means it is not
    // there. An entry without metadata, or one under another tool's key, also counts as not there.
    // A program that told no version is still found.
    const std::pair<std::optional<Answers>, Check> cases[] = {
        {std::nullopt, Check::unknown("box's answer stopped part way")},
        {Answers{}, Check::notThere()},
        {Answers{{"codex", {"/h/x", std::nullopt, std::nullopt}}}, Check::notThere()},
        {Answers{{"claude", {"/h/x", file, "1.0.0"}}}, Check::notThere()},
        {Answers{{"codex", {"/h/x", file, std::nullopt}}}, Check::found(RemoteTool{"/h/x", std::nullopt, true, false})},
        {Answers{{"codex", {"/h/x", file, "0.1.0"}}}, Check::found(RemoteTool{"/h/x", "0.1.0", true, false})},
    };
    for (const auto& [answers, expected] : cases) EXPECT_EQ(ToolProbe::check(answers, ProviderID::codex, "box"), expected);
}

// The parameter is the command line of the shell that runs the script, split into words.
struct ToolProbeShells : ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(ToolProbeShells, ProbesProgramsWithinTheirDeadline) {
    testing::TempDir temp;
    // The tab in this output is also the separator between answer fields, so it must not break the
    // line the probe prints.
    const fs::path claude = temp.write("home/bin/claude", "#!/bin/sh\necho \"$PATH\" >/dev/null; printf '2.1.353 (Claude Code)\\tx\\n'\n");
    // This tool prints its version and then hangs, so the probe has to stop it at the deadline and
    // still use what it had printed.
    const fs::path codex = temp.write("codex", "#!/bin/sh\nprintf 'codex-cli 0.177.3\\n'; exec sleep 60\n");
    // Without the execute bit the file exists but is no program, so the answer holds its path and
    // nothing else.
    const fs::path plain = temp.write("plain", "not a program");
    fs::permissions(claude, fs::perms(0755));
    fs::permissions(codex, fs::perms(0755));
    temp.makeFolder("runtime");
    // Every shell is tried without a runtime folder and with one, as the script collects a tool's
    // lines differently in the two cases.
    for (const std::optional<std::string>& runtime : {std::optional<std::string>{}, std::optional((temp / "runtime").string())}) {
        SCOPED_TRACE(runtime.value_or("through a pipe"));
        const ToolProbe probe = ToolProbe::make({{"claude", "~/bin/claude"}, {"codex", codex.string()}, {"other", plain.string()}},
                                                StatDialect::gnu, std::string("/usr/bin:/bin"), runtime, 2);
        testing::LocalShellRunner shell(GetParam(), {{"HOME", (temp / "home").string()}});
        const auto started = std::chrono::steady_clock::now();
        const RemoteRunResult result = shell.run(probe.script, 30s, 1 << 20);
        // The tools get 2 s each, so 20 s leaves room for a slow machine yet is well below the 60
        // s the hanging tool would take.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
        const auto answers = probe.answers(result.output, result.exitStatus);
        ASSERT_TRUE(answers) << stringOf(result.output);
        // The tilde was expanded on the shell's side, with the HOME given to it above.
        EXPECT_EQ(answers->at("claude").path, claude.string());
        EXPECT_EQ(answers->at("claude").version, "2.1.353");
        struct stat status {};
        ::stat(claude.c_str(), &status);
        EXPECT_EQ(answers->at("claude").metadata->inode, status.st_ino);
        EXPECT_EQ(answers->at("codex").version, "0.177.3");
        EXPECT_EQ(answers->at("other"), (ToolProbe::Answer{plain.string(), std::nullopt, std::nullopt}));
        // The script must remove what it put into the folder, even after stopping a tool; without
        // a folder this holds trivially.
        EXPECT_TRUE(fs::is_empty(temp / "runtime"));
    }
}

// With a folder for their lines the tools are asked side by side: each of these answers only once
// the other has started, so asked in turn the first would be stopped at its deadline.
TEST_P(ToolProbeShells, WithAFolderTheToolsAreAskedSideBySide) {
    testing::TempDir temp;
    const fs::path marks = temp.makeFolder("marks");
    const auto waitingFor = [&](const std::string& own, const std::string& other, const std::string& version) {
        // Each tool leaves its own mark first and only then waits for the other's; in the reverse
        // order both would wait until the deadline.
        const fs::path tool = temp.write(own, "#!/bin/sh\ntouch '" + (marks / own).string() + "'\nwhile [ ! -e '" +
                                                  (marks / other).string() + "' ]; do sleep 0.05; done\necho " +
                                                  version + "\n");
        fs::permissions(tool, fs::perms(0755));
        return tool;
    };
    const fs::path first = waitingFor("first", "second", "1.2.3");
    const fs::path second = waitingFor("second", "first", "4.5.6");
    const fs::path runtime = temp.makeFolder("runtime");
    // The 60 s per tool are far more than two tools running together need, and the shell's 120 s
    // are longer still, so the probe's own deadline would come first.
    const ToolProbe probe = ToolProbe::make({{"claude", first.string()}, {"codex", second.string()}}, StatDialect::gnu,
                                            std::string("/usr/bin:/bin"), runtime.string(), 60);
    testing::LocalShellRunner shell(GetParam(), {{"HOME", temp.path().string()}});
    const RemoteRunResult result = shell.run(probe.script, 120s, 1 << 20);
    const auto answers = probe.answers(result.output, result.exitStatus);
    ASSERT_TRUE(answers) << stringOf(result.output);
    EXPECT_EQ(answers->at("claude").version, "1.2.3");
    EXPECT_EQ(answers->at("codex").version, "4.5.6");
    EXPECT_TRUE(fs::is_empty(runtime));
}

// The suite runs once for each shell, and the first word of its command names the test, so these
// words must differ and hold only characters allowed in a test name.
INSTANTIATE_TEST_SUITE_P(Shells, ToolProbeShells,
                         ::testing::Values(std::vector<std::string>{"dash"}, std::vector<std::string>{"bash", "--posix"},
                                           std::vector<std::string>{"busybox", "sh"}),
                         [](const auto& info) { return info.param.front(); });

}  // namespace
}  // namespace kestrow
