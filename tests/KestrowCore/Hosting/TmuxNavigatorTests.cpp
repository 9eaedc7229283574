#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowCore/Hosting/TmuxNavigator.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "tests/KestrowCore/Hosting/HostingTestSupport.h"
#include "tests/support/TmuxHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

namespace kestrow {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::eventually;
using testing::RecordingRunner;
using testing::TmuxHarness;

using Target = TmuxNavigator::Target;

TEST(TmuxNavigatorTargets, ParsingAndAddresses) {
    const std::vector<std::pair<std::string, std::optional<Target>>> cases{
        {"work:@3.%7", Target{"work", "@3", "%7"}},
        {"my.project:@2.%5", Target{"my.project", "@2", "%5"}},
        {"a.b:c:@1.%2", std::nullopt},
        {"a:b:@1.%2", std::nullopt},
        {"work:1.0", std::nullopt},
        {":@1.%1", std::nullopt},
        {"work", std::nullopt},
        {"work:@1%1", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Target::parse(text), expected) << text;
    }
    EXPECT_EQ(Target::parse("work:@3.%7")->address(), "work:@3.%7");
}

const std::vector<std::string> viewWords{
    "new-session", "-f", "active-pane", "-t", "=work", "-s", "kestrow-view-abcd0123-1", ";", "set-option",
    "destroy-unattached", "on", ";", "set-option", "status", "off", ";", "set-option", "prefix", "None", ";",
    "set-option", "mouse", "off", ";", "select-window", "-t", "@3", ";", "select-pane", "-t", "%7"};

TEST(TmuxNavigatorTargets, ViewCommandLines) {
    Target target{"work", "@3", "%7"};
    EXPECT_THAT(TmuxNavigator::viewCommands(target, "kestrow-view-abcd0123-1"), ElementsAreArray(viewWords));

    TmuxNavigator withSocket(nullptr, "/usr/bin/tmux", std::filesystem::path("/tmp/s"));
    std::vector<std::string> expected{"tmux", "-u", "-S", "/tmp/s"};
    expected.insert(expected.end(), viewWords.begin(), viewWords.end());
    EXPECT_EQ(withSocket.viewerArguments(target, "kestrow-view-abcd0123-1"), expected);

    TmuxNavigator withVariables(nullptr, "/opt/tmux", std::nullopt, {{"B", "2"}, {"A", "1"}});
    expected = {"/usr/bin/env", "A=1", "B=2", "/opt/tmux", "-u"};
    expected.insert(expected.end(), viewWords.begin(), viewWords.end());
    EXPECT_EQ(withVariables.terminalWords(target, "kestrow-view-abcd0123-1", "/usr/bin/env"), expected);

    TmuxNavigator plain(nullptr, "/opt/tmux");
    expected = {"/opt/tmux", "-u"};
    expected.insert(expected.end(), viewWords.begin(), viewWords.end());
    EXPECT_EQ(plain.terminalWords(target, "kestrow-view-abcd0123-1", "/usr/bin/env"), expected);
}

// The person's own tmux: a server of its own with the session "main".
class TmuxNavigatorLive : public ::testing::Test {
protected:
    std::string mainPane() { return person.format("#{session_name}:#{window_id}.#{pane_id}"); }

    TmuxHarness person{80, 24, "exec sh -c 'sleep 60 & wait'"};
    std::shared_ptr<RecordingRunner> runner = std::make_shared<RecordingRunner>();
    TmuxNavigator navigator{runner, testing::tmuxOnPath(), person.socketPath()};
};

TEST_F(TmuxNavigatorLive, ResolveConfirmsOnlyAPaneTheServerHas) {
    std::string address = mainPane();
    EXPECT_EQ(navigator.resolve(address), Target::parse(address));
    Target target = *Target::parse(address);
    EXPECT_EQ(navigator.resolve("main:" + target.window + ".%999"), std::nullopt);
    EXPECT_EQ(navigator.resolve("main:@999.%999"), std::nullopt);
    runner->clear();
    EXPECT_EQ(navigator.resolve("main"), std::nullopt);
    EXPECT_TRUE(runner->invocations().empty());
    EXPECT_EQ(navigator.programTracksMouse(address), false);
}

TEST_F(TmuxNavigatorLive, AViewIsGroupedWithThePersonsSessionAndThePaneStaysTheirs) {
    std::string address = mainPane();
    Target target = *Target::parse(address);
    SystemProcessInspector inspector;
    auto parents = [&](std::int32_t pid) { return inspector.parent(pid); };
    std::int32_t panePID = std::stoi(person.format("#{pane_pid}"));
    std::vector<std::int32_t> children;
    ASSERT_TRUE(eventually([&] { return !(children = inspector.descendants(panePID)).empty(); }));

    // The viewer: the navigator's command line on a pseudo-terminal of the application.
    std::vector<std::string> arguments = navigator.viewerArguments(target, "kestrow-view-abcd0123-1");
    auto viewer = PseudoTerminal::spawn(navigator.tmuxExecutable().string(), arguments,
                                        {"PATH=/usr/bin:/bin", "TERM=xterm-256color"}, "/", 80, 24, false, false);
    std::atomic<bool> ended{false};
    viewer->start([](Bytes) { return false; }, [] {}, [&](PseudoTerminal::Ending) { ended = true; });
    ASSERT_TRUE(eventually([&] { return person.tryRun({"has-session", "-t", "=kestrow-view-abcd0123-1"}).exitStatus == 0; }));
    EXPECT_EQ(person.format("#{session_group}", "=kestrow-view-abcd0123-1:"), "main");
    EXPECT_EQ(person.format("#{status} #{mouse} #{destroy-unattached}", "=kestrow-view-abcd0123-1:"), "off 0 1");

    EXPECT_EQ(navigator.paneAddress(children.front(), parents), address);
    EXPECT_EQ(navigator.paneAddress(panePID, parents), address);
    EXPECT_EQ(navigator.paneAddress(::getpid(), parents), std::nullopt);
    runner->clear();
    EXPECT_EQ(navigator.paneAddress(1, [](std::int32_t) -> std::optional<std::int32_t> {
        ADD_FAILURE() << "parents asked";
        return std::nullopt;
    }), std::nullopt);
    EXPECT_TRUE(runner->invocations().empty());

    navigator.closeView("main");
    EXPECT_TRUE(runner->invocations().empty());
    navigator.closeView("kestrow-view-abcd0123-1");
    EXPECT_TRUE(eventually([&] { return ended.load(); }));
    EXPECT_NE(person.tryRun({"has-session", "-t", "=kestrow-view-abcd0123-1"}).exitStatus, 0);
    EXPECT_EQ(person.tryRun({"has-session", "-t", "=main"}).exitStatus, 0);
}

}  // namespace
}  // namespace kestrow
