#include "KestrowBase/Text.h"
#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowCore/Hosting/TmuxNavigator.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "tests/KestrowCore/Hosting/HostingTestSupport.h"
#include "tests/support/FakeCommandRunner.h"
#include "tests/support/TmuxHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace kestrow {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Return;
using ::testing::Throw;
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

// A person's tmux that answers a pane listing with `listing`, and a display-message with the
// answer kept under its target (refusing any other target).
TmuxNavigator answering(std::string listing, std::map<std::string, std::string> byTarget = {}, int status = 0) {
    using testing::FakeCommandRunner;
    auto runner = std::make_shared<::testing::NiceMock<FakeCommandRunner>>();
    ON_CALL(*runner, run).WillByDefault([=](const Command& command) {
        const auto& words = command.arguments;
        if (std::find(words.begin(), words.end(), "list-panes") != words.end()) return FakeCommandRunner::result(status, listing);
        const auto target = std::find(words.begin(), words.end(), "-t");
        const auto found = target == words.end() ? byTarget.end() : byTarget.find(*(target + 1));
        return found == byTarget.end() ? FakeCommandRunner::result(1) : FakeCommandRunner::result(status, found->second);
    });
    return TmuxNavigator{runner, "/usr/bin/tmux"};
}

// What the person's tmux answers is read as it is, byte for byte, names with spaces, line feeds
// and bytes that are not UTF-8 included; an answer of any other shape names no pane.
TEST(TmuxNavigatorAnswers, NamesAreReadAsTheyAreAndMalformedAnswersNameNoPane) {
    struct Echo { std::string address, answer; bool confirms; };
    const Echo echoes[] = {
        {"work:@1.%2", "work\t@1\t%2\n", true},
        {"g\xff" "h-4:@3.%3", "g\xff" "h-4\t@3\t%3\n", true},
        {"q\nr-5:@5.%5", "q\nr-5\t@5\t%5\n", true},
        {" two words :@1.%2", " two words \t@1\t%2\n", true},
        {"work:@1.%2", "", false},
        {"work:@1.%2", "work\t@1\n", false},
        {"work:@1.%2", "work\t@1\t%9\n", false},
        {"work:@1.%2", "work\t@1\t%2\textra\n", false},
        {"work:@1.%2", " work\t@1\t%2\n", false},
        {"g\xff" "h-4:@3.%3", "g\xef\xbf\xbd" "h-4\t@3\t%3\n", false},
    };
    for (const Echo& each : echoes) {
        EXPECT_EQ(answering("", {{each.address, each.answer}}).resolve(each.address).has_value(), each.confirms) << each.answer;
    }
    EXPECT_EQ(answering("", {{"work:@1.%2", "work\t@1\t%2\n"}}, 1).resolve("work:@1.%2"), std::nullopt) << "a refusal";
    auto throwing = std::make_shared<::testing::NiceMock<testing::FakeCommandRunner>>();
    ON_CALL(*throwing, run).WillByDefault(Throw(std::runtime_error("timed out")));
    EXPECT_EQ((TmuxNavigator{throwing, "/usr/bin/tmux"}.resolve("work:@1.%2")), std::nullopt);

    // Pane 40's program is 41, whose child is 42; 7 is no pane's.
    const auto parents = [](std::int32_t pid) -> std::optional<std::int32_t> {
        if (pid == 42) return 41;
        if (pid == 41) return 40;
        return std::nullopt;
    };
    const std::map<std::string, std::string> names{
        {"$1:@1.%2", "work:@1.%2\n"},         {"$2:@1.%2", "view:@1.%2\n"},
        {"$3:@3.%3", "g\xff" "h-4:@3.%3\n"},  {"$4:@5.%5", "q\nr-5:@5.%5\n"},
        {"$5:@1.%2", " two words :@1.%2\n"},  {"$6:@1.%2", "work:@9.%9\n"},
        {"$7:@1.%2", "work\n"},
    };
    struct Listing { std::string answer; std::optional<std::string> found; };
    const Listing listings[] = {
        {"40\t1\t$1:@1.%2\n", "work:@1.%2"},
        {"41\t1\t$1:@1.%2\n", "work:@1.%2"},
        {"40\t1\t$3:@3.%3\n", "g\xff" "h-4:@3.%3"},
        {"40\t1\t$4:@5.%5\n", "q\nr-5:@5.%5"},
        {"40\t1\t$5:@1.%2\n", " two words :@1.%2"},
        // A view grouped with the person's session lists the pane too; the owner's name wins.
        {"40\t0\t$2:@1.%2\n40\t1\t$1:@1.%2\n", "work:@1.%2"},
        {"40\t1\t$1:@1.%2\n40\t0\t$2:@1.%2\n", "work:@1.%2"},
        {"40\t0\t$2:@1.%2\n", "view:@1.%2"},
        // The name tmux gives must be of the pane listed.
        {"40\t1\t$6:@1.%2\n", std::nullopt},
        {"40\t1\t$7:@1.%2\n", std::nullopt},
        {"40\t1\t$8:@1.%2\n", std::nullopt},
        {"", std::nullopt},
        {"\n\n", std::nullopt},
        {"40\t1\n", std::nullopt},
        {"40\t$1:@1.%2\n", std::nullopt},
        {"40\tyes\t$1:@1.%2\n", std::nullopt},
        {"40\t1\t$1:@1.%2\textra\n", std::nullopt},
        {"4x\t1\t$1:@1.%2\n", std::nullopt},
        {"\t1\t$1:@1.%2\n", std::nullopt},
        {"99999999999\t1\t$1:@1.%2\n", std::nullopt},
        {"40\t1\t$1:1.2\n", std::nullopt},
        {"40\t1\twork:@1.%2\n", std::nullopt},
        {"7\t1\t$1:@1.%2\n", std::nullopt},
    };
    for (const Listing& each : listings) {
        EXPECT_EQ(answering(each.answer, names).paneAddress(42, parents), each.found) << each.answer;
    }
    EXPECT_EQ(answering("40\t1\t$1:@1.%2\n", names, 1).paneAddress(42, parents), std::nullopt) << "a refusal";

    struct Flag { std::string answer; std::optional<bool> tracks; };
    for (const Flag& each : {Flag{"1\n", true}, Flag{"0\n", false}, Flag{"", std::nullopt}, Flag{"yes\n", std::nullopt},
                             Flag{"10\n", std::nullopt}}) {
        EXPECT_EQ(answering("", {{"work:@1.%2", each.answer}}).programTracksMouse("work:@1.%2"), each.tracks) << each.answer;
    }
}

const std::vector<std::string> viewWords{
    "new-session", "-d", "-t", "=work", "-s", "kestrow-view-abcd0123-1", ";",
    "set-option", "-t", "=kestrow-view-abcd0123-1:", "destroy-unattached", "on", ";",
    "set-option", "-t", "=kestrow-view-abcd0123-1:", "status", "off", ";",
    "set-option", "-t", "=kestrow-view-abcd0123-1:", "prefix", "None", ";",
    "set-option", "-t", "=kestrow-view-abcd0123-1:", "mouse", "off", ";",
    "attach-session", "-f", "active-pane", "-t", "=kestrow-view-abcd0123-1", ";",
    "select-window", "-t", "=kestrow-view-abcd0123-1:@3", ";",
    "select-pane", "-t", "=kestrow-view-abcd0123-1:@3.%7"};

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

// The person's own tmux: a server of its own with the session "main". Sessions made without a
// command run a program, not the account's login shell, whose profile is not the test's.
class TmuxNavigatorLive : public ::testing::Test {
protected:
    void SetUp() override { person.run({"set-option", "-g", "default-command", "exec sleep 60"}); }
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

// The person's sessions keep the names tmux holds for them, byte for byte. tmux writes a name
// given with -s in printable form, but names a session made in a new group after the group, raw,
// so a session's name may hold a byte that is not UTF-8, and a group's name a line feed. Each
// pane is found by its program's process and viewed.
TEST_F(TmuxNavigatorLive, SessionsNamedInAnyBytesAreFoundAndViewed) {
    SystemProcessInspector inspector;
    auto parents = [&](std::int32_t pid) { return inspector.parent(pid); };
    struct Made { std::string option, name; };
    const Made made[] = {{"-t", "g\xff" "h"}, {"-t", "q\nr"}, {"-s", "a\xff" "b"}, {"-s", "c\nd"}, {"-s", " two words "}};
    int views = 0;
    for (const Made& each : made) {
        SCOPED_TRACE(each.option + " " + each.name);
        const std::string first = "first of " + std::to_string(views);
        if (each.option == "-t") {
            // The group's first session, named apart; the next one joining it is named after it,
            // and holds the pane alone once the first goes.
            person.run({"new-session", "-d", "-t", each.name, "-s", first});
        }
        const std::string id = text::trimmed(person.run({"new-session", "-d", "-P", "-F", "#{session_id}", each.option, each.name}));
        if (each.option == "-t") person.run({"kill-session", "-t", "=" + first});
        const std::string address = person.format("#{session_name}:#{window_id}.#{pane_id}", id + ":");
        const std::int32_t panePID = std::stoi(person.format("#{pane_pid}", id + ":"));
        if (each.option == "-t") {
            EXPECT_TRUE(address.starts_with(each.name + "-")) << "tmux kept the group's bytes in the name";
        }
        EXPECT_EQ(navigator.paneAddress(panePID, parents), std::optional(address));
        const std::optional<Target> target = navigator.resolve(address);
        ASSERT_EQ(target, Target::parse(address));

        const std::string view = "kestrow-view-abcd0123-" + std::to_string(++views);
        auto viewer = PseudoTerminal::spawn(navigator.tmuxExecutable().string(), navigator.viewerArguments(*target, view),
                                            {"PATH=/usr/bin:/bin", "TERM=xterm-256color"}, "/", 80, 24, false, false);
        std::atomic<bool> ended{false};
        viewer->start([](Bytes) { return false; }, [] {}, [&](PseudoTerminal::Ending) { ended = true; });
        ASSERT_TRUE(eventually([&] { return person.tryRun({"has-session", "-t", "=" + view}).exitStatus == 0; }));
        EXPECT_EQ(person.format("#{session_group}", "=" + view + ":"), person.format("#{session_group}", id + ":"));
        EXPECT_EQ(person.format("#{pane_id}", "=" + view + ":"), target->pane);
        navigator.closeView(view);
        EXPECT_TRUE(eventually([&] { return ended.load(); }));
    }
}

// Whether the process holds the terminal open (the tmux server does from the moment a client
// hands it its terminal).
bool holdsTerminal(const std::filesystem::path& descriptors, const std::filesystem::path& terminal) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(entry.path(), unreadable) == terminal) return true;
    }
    return false;
}

// A viewer whose terminal hangs up while it starts (ended as it opens, or its computer's link cut)
// ends its view alone. The dangerous moment is the one right after the viewer's client handed the
// person's server its terminal, before the server ran the view's commands: tmux 3.3a ended the
// whole server, the person's sessions with it, when its attaching `new-session` met the hung-up
// terminal there. A hang-up at that moment lands before the commands in about one round of two
// hundred, so a thousand rounds meet it several times.
TEST_F(TmuxNavigatorLive, AViewerHungUpAsThePersonsServerTakesItsTerminalEndsTheViewAlone) {
    const Target target = *Target::parse(mainPane());
    const std::filesystem::path descriptors = "/proc/" + person.format("#{pid}") + "/fd";
    constexpr int rounds = 1000;
    for (int round = 1; round <= rounds; ++round) {
        const std::string view = "kestrow-view-abcd0123-" + std::to_string(round);
        auto viewer = PseudoTerminal::spawn(navigator.tmuxExecutable().string(), navigator.viewerArguments(target, view),
                                            {"PATH=/usr/bin:/bin", "TERM=xterm-256color"}, "/", 80, 24, false, false);
        const std::filesystem::path terminal = ::ptsname(viewer->fd());
        viewer->start([](Bytes) { return false; }, [] {}, [](PseudoTerminal::Ending) {});
        // Polled without pause: the moment lasts well under a millisecond.
        const auto deadline = std::chrono::steady_clock::now() + testing::conditionTimeout;
        bool held = false;
        while (!(held = holdsTerminal(descriptors, terminal)) && std::chrono::steady_clock::now() < deadline) {
        }
        viewer->close();
        ASSERT_TRUE(held) << "the person's server never took the viewer's terminal in round " << round;
        ASSERT_EQ(person.tryRun({"has-session", "-t", "=main"}).exitStatus, 0)
            << "the person's server ended in round " << round;
    }
    EXPECT_TRUE(eventually([&] { return person.tryRun({"list-sessions", "-F", "#{session_name}"}).output == "main\n"; }))
        << person.tryRun({"list-sessions", "-F", "#{session_name}"}).output;
}

}  // namespace
}  // namespace kestrow
