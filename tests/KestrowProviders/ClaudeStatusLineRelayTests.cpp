#include "KestrowBase/Json.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/HookDelivery.h"
#include "KestrowProviders/ClaudeCode/ClaudeLaunch.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace kestrow {
namespace {

std::optional<std::string> contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The status-line command a launch is given, run as Claude Code runs it (through the shell, the
// status JSON on its input), with the real relay program: the report is kept whole for the
// application, and the person's own command still draws the status line.
TEST(ClaudeStatusLineRelay, TheRelayKeepsTheReportAndRunsThePersonsOwnCommand) {
    testing::TempDir dir;
    const std::filesystem::path launchFolder = dir.path() / "launch folder's";
    std::filesystem::create_directories(launchFolder);
    const StatusLineRelay relay{KESTROW_HOOK_PROGRAM, launchFolder / "statusline.json"};
    const std::string status = R"({"cost":{"total_cost_usd":0.25},"context_window":{"used_percentage":12}})";

    struct Case {
        const char* name;
        std::optional<Json> personal;
        std::string output;
        int exitStatus;
    };
    const std::vector<Case> cases{
        {"no command of the person's", std::nullopt, "", 0},
        {"the person's command reads the status",
         Json{{"type", "command"}, {"command", "printf 'mine: '; cat; printf '\\n'"}}, "mine: " + status + "\n", 0},
        {"a command that ignores its input and fails", Json{{"type", "command"}, {"command", "echo quick; exit 3"}},
         "quick\n", 3},
    };
    SystemCommandRunner runner(std::chrono::seconds(20));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(relay.report);
        const Json line = ClaudeLaunch::relayedStatusLine(relay, c.personal);
        Command command{"/bin/sh", {"-c", line["command"].get<std::string>()}};
        command.timeout = std::chrono::seconds(20);
        command.outputLimit = 1 << 20;
        command.standardInput = bytesOf(status);
        const CommandResult result = runner.run(command);
        EXPECT_EQ(stringOf(result.output), c.output);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(contentsOf(relay.report), status);
        EXPECT_EQ(std::filesystem::status(relay.report).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    // A launch folder that went away loses the report, never the status line.
    const StatusLineRelay gone{KESTROW_HOOK_PROGRAM, dir.path() / "gone" / "statusline.json"};
    const Json line = ClaudeLaunch::relayedStatusLine(gone, Json{{"command", "echo shown"}});
    Command command{"/bin/sh", {"-c", line["command"].get<std::string>()}};
    command.timeout = std::chrono::seconds(20);
    command.outputLimit = 1 << 20;
    command.standardInput = bytesOf(status);
    const CommandResult result = runner.run(command);
    EXPECT_EQ(stringOf(result.output), "shown\n");
    EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
}  // namespace kestrow
