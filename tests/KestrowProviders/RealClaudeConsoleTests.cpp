/*
 * Runs the console against the real agent: ConsoleLauncher starts it, the startup questions are
 * answered on its screen, and a line typed at its prompt comes out of a ConsoleListener's request
 * stream. The listener is started before the launch, and the execution is authorized with the
 * launch's token and process id before anything is typed. The second test hands the launcher
 * availabilities that lack remote control and expects an error for each, with no folder made.
 */
#include "tests/KestrowProviders/RealAgentWorld.h"

#include "KestrowBase/Json.h"
#include "KestrowCore/Console/ConsoleLauncher.h"
#include "KestrowCore/Console/ConsoleListener.h"
#include "KestrowModel/ConsoleEnvelope.h"
#include "KestrowModel/KestrowError.h"

#include <atomic>
#include <fstream>
#include <mutex>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Outcome = StartupQuestionPresser::Outcome;

using testing::fakeKey;

// The kernel separates the arguments with NUL bytes; as spaces, a flag and its value can be found
// as one text, so "--model", "haiku" reads "--model haiku". A process that has already ended gives
// an empty string.
std::string commandLineOf(std::int32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

// The real Claude Code (2.1.353) as the console: offline, a fake key, a new user's home.
class RealClaudeConsole : public RealAgentWorld {
protected:
    void SetUp() override {
        start(ProviderID::claude, {{"ANTHROPIC_API_KEY", fakeKey}});
        // A skip raised inside start() returns only from start(), so it has to be checked again
        // here before home is used.
        if (IsSkipped()) return;
        std::ofstream(home / ".claude.json") << json::compactText(Json{{"hasCompletedOnboarding", true}, {"theme", "dark"}});
    }

    ConsoleLaunchOptions options() const {
        return ConsoleLaunchOptions{KESTROW_HOOK_PROGRAM, socket, "Moorwick console", std::nullopt, {}};
    }

    // Set while the fixture is constructed, before SetUp runs; the listener and the launch options
    // must both use this same path.
    fs::path socket = sockets / "console.sock";
};

TEST_F(RealClaudeConsole, ALineTypedInTheConsoleReachesTheSocketThroughItsHook) {
    ProviderAvailability availability = registry->provider(instance)->availability();
    ASSERT_TRUE(availability.isUsable());
    ASSERT_TRUE(availability.usableCase()->capabilities.contains(ProviderCapabilities::remoteControl));

    SystemProcessInspector inspector;
    ConsoleListener listener({socket, ConsoleEnvelope::appBudget, ConsoleEnvelope::helperWait}, inspector);
    Stream<ConsoleListener::Request> requests = listener.takeRequests();
    listener.start();
    ConsoleLauncher consoles(registry, processes, configuration);
    ConsoleLauncher::Launch launch = consoles.launch(options(), availability);
    execution = launch.execution.id;
    ASSERT_TRUE(launch.execution.process);
    listener.authorize(launch.execution.id, launch.token, launch.execution.process->pid());
    EXPECT_EQ(processes->consoleToken(launch.execution.id), launch.token);

    // Its program runs with the console's arguments, in the private console folder.
    std::string arguments;
    // The launched process and its descendants are searched together, so the check does not depend
    // on which of them carries the arguments.
    for (std::int32_t pid : inspector.descendants(launch.execution.process->pid())) arguments += commandLineOf(pid) + "\n";
    arguments += commandLineOf(launch.execution.process->pid());
    for (const char* expected : {"--remote-control Moorwick console", "--model haiku", "--strict-mcp-config",
                                 "--setting-sources project --settings"}) {
        EXPECT_NE(arguments.find(expected), std::string::npos) << expected << " is not in\n" << arguments;
    }
    // The mask leaves the nine permission bits, so equality means 0700: nothing for group or
    // others.
    EXPECT_EQ(fs::status(consoles.folder()).permissions() & fs::perms::all, fs::perms::owner_all);

    // What the console's watch presses: the trust question of its own folder, then the key.
    const auto trust = waitForMenu("Trust this folder?");
    ASSERT_TRUE(trust);
    EXPECT_NE(trust->words.find(fs::path(consoles.folder()).parent_path().string()), std::string::npos) << trust->words;
    EXPECT_EQ(presser().choose("Yes, I trust this folder", *trust), Outcome::pressed());
    // Unlike the trust question, this one may stay away without failing the test.
    if (const auto key = waitForMenu("Detected a custom API key in your environment")) {
        EXPECT_EQ(presser().choose("Yes", *key), Outcome::pressed());
    }

    std::mutex mutex;
    std::optional<ConsoleListener::Request> heard;
    // The wait happens before the mutex is taken; held across next(), it would block hasHeard
    // until a request came.
    Task reading([&] {
        std::optional<ConsoleListener::Request> request = requests.next();
        std::lock_guard lock(mutex);
        heard = std::move(request);
    });
    auto hasHeard = [&] {
        std::lock_guard lock(mutex);
        return heard.has_value();
    };
    // The line is typed once the prompt box shows it; an Enter that comes before the box reads
    // its terminal is lost, so it is pressed again until the line is heard.
    type("list", "");
    ASSERT_TRUE(eventually([&] { return screen().find("list") != std::string::npos; }, 60s)) << screen();
    // At most five presses, 20 seconds each; a wait that runs out is no failure in itself, the
    // assertion after the loop decides.
    for (int attempt = 0; attempt < 5 && !hasHeard(); ++attempt) {
        type("", "Enter");
        eventually(hasHeard, 20s);
    }
    ASSERT_TRUE(hasHeard()) << screen();
    // Read without the mutex: the task writes heard once, and hasHeard has already seen that write
    // under the lock.
    EXPECT_EQ(heard->execution, launch.execution.id);
    EXPECT_EQ(heard->prompt, "list");
    heard->respond("No sessions are running.");
}

TEST_F(RealClaudeConsole, WithoutRemoteControlNothingIsMade) {
    ConsoleLauncher consoles(registry, processes, configuration);
    struct Case {
        ProviderAvailability availability;
        KestrowError error;
    };
    // Usable with only resume gets the launcher's own reason, unusable passes on its reason "too
    // old", and missing becomes notInstalled.
    std::vector<Case> cases = {
        {ProviderAvailability{ProviderAvailability::Usable{*program, "2.1.353", ProviderCapabilities::resume}},
         KestrowError::unavailable(ProviderID::claude, "Needs Claude Code with Remote Control")},
        {ProviderAvailability::unusable("too old"), KestrowError::unavailable(ProviderID::claude, "too old")},
        {ProviderAvailability::missing(), KestrowError::notInstalled(ProviderID::claude)},
    };
    for (const Case& testCase : cases) {
        try {
            consoles.launch(options(), testCase.availability);
            ADD_FAILURE() << "launched";
        } catch (const KestrowError& error) {
            EXPECT_EQ(error, testCase.error) << error.message();
        }
    }
    EXPECT_FALSE(fs::exists(consoles.folder()));
    // Existence is tested first because is_empty throws for a path that is not there.
    EXPECT_TRUE(!fs::exists(configuration.launchSupportDirectory()) || fs::is_empty(configuration.launchSupportDirectory()));
}

}  // namespace
}  // namespace kestrow::testing
