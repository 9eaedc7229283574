/*
 * Runs RemoteMachines::prepareHosting through a local shell and checks its three outcomes. A
 * working tmux yields a server and no failure; a tmux that fails to start yields a failure text
 * and no server; a shell that gives no answer yields a plain string instead of a PreparedHosting.
 * The fixture supplies the shell and a connect report whose runtime folder is ready, and each test
 * varies one input.
 */
#include "KestrowCore/Remote/RemoteMachines.h"

#include "KestrowModel/RemoteError.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A machine that is this computer's dash, its runtime folder in a temp folder.
struct HostingPreparationFixture : ::testing::Test {
    testing::TempDir temp{"kmh"};
    // Declared after temp and before report because members initialise in order and each
    // initialiser reads earlier ones.
    fs::path runtime = temp.makeFolder("rt");
    testing::LocalShellRunner shell{{"dash"}, {{"HOME", temp.path().string()}}};
    RemoteConnectReport report = [this] {
        RemoteConnectReport made;
        made.runtimeState.kind = RemoteConnectReport::RuntimeState::Kind::ready;
        made.runtimeFolder = runtime.string();
        made.killUserProcesses = false;
        return made;
    }();

    ~HostingPreparationFixture() override {
        // The body runs before the members are destroyed, so the socket path still exists here.
        // Output and exit status are dropped, since a test may have started no server.
        std::system(("/usr/bin/tmux -S '" + (runtime / "tmux.sock").string() + "' kill-server >/dev/null 2>&1").c_str());
    }

    // A tmux that fails every start with the given words.
    std::string failingTmux(const std::string& words) {
        // The words land inside single quotes in the script, so they must not contain one.
        const fs::path stub = temp.write("tmux", "#!/bin/sh\necho '" + words + "' >&2\nexit 1\n");
        // Without the execute bit the stub could not be run by its path.
        fs::permissions(stub, fs::perms::owner_all);
        return stub.string();
    }
};

TEST_F(HostingPreparationFixture, ATmuxThatHoldsASessionHostsAndAnyOtherLeavesSessionsToTheirConnections) {
    const auto held = RemoteMachines::prepareHosting(shell, report, RemoteTmuxSupport::holds("3.3a", "/usr/bin/tmux", {}));
    // The streamed get is evaluated only when the assertion fails, when the variant holds the
    // string.
    ASSERT_TRUE(std::holds_alternative<RemoteMachines::PreparedHosting>(held)) << std::get<std::string>(held);
    const auto& prepared = std::get<RemoteMachines::PreparedHosting>(held);
    EXPECT_EQ(prepared.failure, std::nullopt);
    EXPECT_EQ(prepared.server, (RemoteHeldTmux{"/usr/bin/tmux", (runtime / "tmux.sock").string(),
                                               (runtime / "tmux.conf").string(), "3.3a", false}));
    EXPECT_TRUE(testing::fileText(runtime / "tmux.conf").starts_with("# kestrow-config "));

    const auto failed =
        RemoteMachines::prepareHosting(shell, report, RemoteTmuxSupport::holds("3.3a", failingTmux("no server"), {}));
    ASSERT_TRUE(std::holds_alternative<RemoteMachines::PreparedHosting>(failed));
    EXPECT_EQ(std::get<RemoteMachines::PreparedHosting>(failed).server, std::nullopt);
    // The stub's stderr, "no server", follows the fixed prefix without echo's newline.
    EXPECT_EQ(std::get<RemoteMachines::PreparedHosting>(failed).failure, "tmux could not start a session: no server");

    // Nothing runs where tmux cannot hold sessions or the runtime folder is not ready.
    const int runs = shell.runs;
    RemoteConnectReport looked = report;
    // Paired below with a usable tmux, so only the folder's state can stop the preparation.
    looked.runtimeState.kind = RemoteConnectReport::RuntimeState::Kind::lookedOnly;
    for (const auto& [support, asked] : std::vector<std::pair<RemoteTmuxSupport, RemoteConnectReport>>{
             {RemoteTmuxSupport::tooOld("2.9"), report},
             {RemoteTmuxSupport::missing(), report},
             {RemoteTmuxSupport::holds("3.3a", "/usr/bin/tmux", {}), looked}}) {
        const auto answer = RemoteMachines::prepareHosting(shell, asked, support);
        ASSERT_TRUE(std::holds_alternative<RemoteMachines::PreparedHosting>(answer));
        EXPECT_EQ(std::get<RemoteMachines::PreparedHosting>(answer).server, std::nullopt);
        EXPECT_EQ(std::get<RemoteMachines::PreparedHosting>(answer).failure, std::nullopt);
    }
    // Compared with the count taken before the loop, because the two preparations above already
    // ran commands.
    EXPECT_EQ(shell.runs, runs);
}

TEST_F(HostingPreparationFixture, APreparationThatGetsNoAnswerMakesTheMachineUnreachable) {
    // Ignores its argument, so every run fails, the first included.
    shell.fails = [](int) { return true; };
    const auto answer = RemoteMachines::prepareHosting(shell, report, RemoteTmuxSupport::holds("3.3a", "/usr/bin/tmux", {}));
    ASSERT_TRUE(std::holds_alternative<std::string>(answer));
    EXPECT_EQ(std::get<std::string>(answer), "no answer within 20 s");
}

}  // namespace
}  // namespace kestrow
