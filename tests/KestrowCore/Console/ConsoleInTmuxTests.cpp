/*
 * Runs consoles through a manager in a private tmux server and checks the token each launch keeps
 * on disk. The first test follows one request all the way: the pane's script runs the hook, the
 * hook reaches the listener over a socket, and the answer comes back through a file. The others
 * cover reading the token back, also from a second manager, and the errors when it cannot be kept.
 * The listener needs the process id and token of a launched console, so the launch comes first and
 * the script waits for a signal.
 */
#include "KestrowCore/Console/ConsoleListener.h"
#include "KestrowCore/Console/ConsoleToken.h"
#include "KestrowCore/Hosting/LaunchFolder.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowModel/ConsoleEnvelope.h"
#include "KestrowModel/KestrowError.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace kestrow {
namespace {

using namespace testing;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The console launched into the private tmux server runs the real hook helper from its pane, with
// the execution and token its launch gave it: the listener hears it, as it would the agent's hook.
TEST(ConsoleInTmux, TheHookInTheConsolesPaneIsHeardWithTheTokenItsLaunchKept) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    TempDir sockets{"kct"};
    std::filesystem::path socket = sockets / "console.sock";
    std::filesystem::path go = sockets / "go";
    std::filesystem::path heard = sockets / "heard";
    // The script holds back until the go file exists, because the console has to be launched
    // before the listener can be told its process id. The hook's output goes to a .part file and
    // is then renamed, so heard appears only once it is complete. The closing cat keeps the pane's
    // process alive after that.
    auto console = fixture.script(
        "console.sh", "while [ ! -e '" + go.string() + "' ]; do sleep 0.05; done; printf '{\"prompt\":\"list\"}' | '" +
                          std::string(KESTROW_HOOK_PROGRAM) + "' console '" + socket.string() + "' > '" +
                          heard.string() + ".part'; mv '" + heard.string() + ".part' '" + heard.string() + "'; exec cat");
    ExecutionID id = ExecutionID::random();
    std::string token = ConsoleToken::make();
    Execution execution = manager->launchConsole(fixture.launchOf(console), ProviderID::claude, id, token);
    ASSERT_TRUE(execution.process);
    EXPECT_EQ(manager->consoleToken(id), token);

    SystemProcessInspector inspector;
    ConsoleListener listener({socket, ConsoleEnvelope::appBudget, ConsoleEnvelope::helperWait}, inspector);
    Stream<ConsoleListener::Request> requests = listener.takeRequests();
    // The token is read back from the manager instead of taken from the local variable, so the
    // hook is accepted only if the kept token equals the one in the pane's environment.
    listener.authorize(id, *manager->consoleToken(id), execution.process->pid());
    listener.start();
    // Only the existence of this file matters. It is made after listener.start(), so the hook
    // finds a socket to connect to.
    std::ofstream(go).put('\n');

    std::optional<ConsoleListener::Request> request = requests.next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->execution, id);
    EXPECT_EQ(request->prompt, "list");
    request->respond("heard in the pane");
    // The answer travels through the hook and the shell before the file appears, so its text may
    // be read only after this wait.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(heard); }));
    EXPECT_NE(fileText(heard).find("\"additionalContext\":\"heard in the pane\""), std::string::npos) << fileText(heard);
}

TEST(ConsoleInTmux, AKeptTokenReadsBackBareForConsolesAloneAndAfterARestart) {
    ManagerFixture fixture;
    ExecutionID console = ExecutionID::random();
    ExecutionID agent = ExecutionID::random();
    auto script = fixture.script("idle.sh", "exec cat");
    {
        auto before = fixture.makeManager();
        before->launchConsole(fixture.launchOf(script), ProviderID::claude, console, "first");
        before->launch(fixture.launchOf(script), ProviderID::claude, agent, {});
        // The agent's folder gets a token file by hand, so the missing result below comes from the
        // launch not being a console and not from a missing file.
        LaunchFolder::writeConsoleToken(fixture.launches() / agent.text(), "not a console's");
        EXPECT_EQ(before->consoleToken(agent), std::nullopt);
        EXPECT_EQ(before->consoleToken(ExecutionID::random()), std::nullopt);
        fixture.release(before);
    }
    // A second manager stands for the restart: it did not launch the console and has to take it
    // over with adoptConsoles.
    auto manager = fixture.makeManager();
    ASSERT_TRUE(manager->adoptConsoles());
    std::filesystem::path folder = fixture.launches() / console.text();
    struct Case {
        std::string kept;
        std::optional<std::string> read;
    };
    // White space around the token is trimmed, and a token that is blank or not valid UTF-8 reads
    // as none. The file is rewritten for each case under the same manager, so consoleToken has to
    // look at the file on every call and not at a copy kept since adoption.
    for (const Case& testCase : std::vector<Case>{{"first", "first"}, {" token \n", "token"}, {"", std::nullopt},
                                                   {" \n\t", std::nullopt}, {"\xff\xfe", std::nullopt}}) {
        LaunchFolder::writeConsoleToken(folder, testCase.kept);
        EXPECT_EQ(manager->consoleToken(console), testCase.read) << "«" << testCase.kept << "»";
    }
    std::filesystem::remove(LaunchFolder::consoleTokenFile(folder));
    EXPECT_EQ(manager->consoleToken(console), std::nullopt);
}

// A folder that cannot be made and a token file that cannot be written are told apart, each in the
// console's words; neither starts the console.
TEST(ConsoleInTmux, AKeptTokenThatCannotBeWrittenSaysWhichStepFailed) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    auto script = fixture.script("idle.sh", "exec cat");

    const ExecutionID blockedFolder = ExecutionID::random();
    std::filesystem::create_directories(fixture.launches());
    // The parent folder is made first, since a stream cannot create it. The plain file then
    // occupies the name that the launch needs for its folder.
    std::ofstream(fixture.launches() / blockedFolder.text()) << "a file where the folder goes";
    try {
        manager->launchConsole(fixture.launchOf(script), ProviderID::claude, blockedFolder, "t");
        ADD_FAILURE() << "a launch folder that is a file was accepted";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error.kind(), KestrowError::Kind::launchFailed);
        // Only the start is compared, as the rest of the text gives the cause.
        EXPECT_TRUE(error.text().starts_with("the console's launch folder: ")) << error.text();
    }

    const ExecutionID blockedFile = ExecutionID::random();
    // This makes the launch folder as well, so the first step succeeds and the failure falls on
    // the token file, whose name is taken by a folder that is not empty.
    std::filesystem::create_directories(LaunchFolder::consoleTokenFile(fixture.launches() / blockedFile.text()) / "x");
    try {
        manager->launchConsole(fixture.launchOf(script), ProviderID::claude, blockedFile, "t");
        ADD_FAILURE() << "a token file that is a folder was accepted";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error.kind(), KestrowError::Kind::launchFailed);
        EXPECT_EQ(error.text(), "could not keep the console's token");
    }
    // After a failed launch the manager must not list an execution under either identifier.
    EXPECT_FALSE(manager->execution(blockedFolder));
    EXPECT_FALSE(manager->execution(blockedFile));
}

}  // namespace
}  // namespace kestrow
