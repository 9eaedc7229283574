/*
 * Sends a phone console text messages and checks its replies while a shell script plays the agent
 * in a real 80 by 24 tmux pane. The fixture gives the console a sessions port that reads that pane
 * and sends keys to it, plus a store with one earlier session in a temporary folder. A message
 * goes in through reply(), which runs the Qt event loop until the answer is there. The script
 * keeps its place between messages, so the answers must follow the order of its menus.
 */
#include "KestrowUI/Phone/PhoneConsole.h"

#include "KestrowModel/SessionStore.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Phone/PhoneConsoleSessions.h"
#include "tests/KestrowUI/App/FakeSessionStore.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/TmuxHarness.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// The runner's side over one real tmux pane, where a stand-in agent draws its first-run menus:
// a start shows that pane's session, which counts as up once the agent printed what it enabled.
class PaneSessions final : public PhoneConsoleSessions {
public:
    explicit PaneSessions(testing::TmuxHarness& tmux) : tmux_(tmux) {}

    std::optional<LiveState> consoleState(const ExecutionID&) const override { return std::nullopt; }
    std::optional<std::string> hostingNotice() const override { return std::nullopt; }
    // Unknown until start() has run. The caller gets a copy, so a registration that screen() notes
    // later shows only when it asks again.
    std::optional<ConsoleRunningSession> session(const SessionKey& key) const override {
        if (!started || key != launched.key) return std::nullopt;
        return launched;
    }
    // The arguments are ignored: the script already runs in the pane, launched with the fixture,
    // so starting just makes its session visible to session().
    QCoro::Task<Start> start(std::filesystem::path, std::optional<MachineID>, std::vector<UserProjectID>) override {
        started = true;
        co_return Start{launched.key, std::nullopt};
    }
    QCoro::Task<std::optional<std::string>> screen(SessionKey) override {
        std::optional<std::string> shown = read(tmux_);
        // Reading the screen here is what registers the session; a read through pane() changes
        // nothing. A failed capture leaves the state as it was.
        if (shown && shown->find("enabled:") != std::string::npos) {
            launched.isRegistered = true;
            launched.bridges = {"b-1"};
        }
        co_return shown;
    }
    std::optional<Pane> pane(const SessionKey&) const override {
        // The closures hold the harness by pointer and not this object, so it is the harness that
        // must outlive the returned Pane.
        testing::TmuxHarness* tmux = &tmux_;
        return Pane{[tmux] { return read(*tmux); },
                    [tmux](TerminalKey key) {
                        return tmux->tryRun({"send-keys", "-t", "main", std::string(tmuxKeyName(key))}).exitStatus == 0;
                    }};
    }

    ConsoleRunningSession launched{*SessionKey::fromRawValue("claude:in-the-pane")};
    bool started = false;

private:
    static std::optional<std::string> read(const testing::TmuxHarness& tmux) {
        auto result = tmux.tryRun({"capture-pane", "-p", "-t", "main"});
        if (result.exitStatus != 0) return std::nullopt;
        return result.output;
    }

    testing::TmuxHarness& tmux_;
};

class PhoneConsoleInTmux : public ::testing::Test {
protected:
    PhoneConsoleInTmux() {
        // This session's project is where the console gets the folder's path, so "new" with the
        // folder's name has something to match.
        SessionSummary earlier{*SessionKey::fromRawValue("claude:earlier"), ProviderID::claude, "Earlier work"};
        ProjectRef project;
        project.path = folder.path();
        earlier.project = project;
        store->putSession(earlier);
        PhoneConsole::Ports ports;
        ports.sessions = sessions;
        ports.store = store;
        ports.settings.foldsEarlierSessions = [] { return false; };
        ports.home = "/nowhere";
        ports.ticks = false;
        phone = std::make_unique<PhoneConsole>(std::move(ports));
    }

    // The console's watches end with it once their wakes, posted when it goes, are delivered.
    ~PhoneConsoleInTmux() override {
        phone.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    std::string reply(const std::string& message) {
        std::optional<std::string> answered;
        // Text and pointers are passed as parameters because a coroutine copies those into its
        // frame; captures would stay in the lambda object.
        auto answering = [](PhoneConsole* phone, std::string text, std::optional<std::string>* out) -> QCoro::Task<> {
            *out = co_await phone->respond(std::move(text));
        };
        auto task = answering(phone.get(), message, &answered);
        const bool done = testing::eventually(
            [&] {
                QCoreApplication::processEvents();
                return answered.has_value();
            },
            30s);
        EXPECT_TRUE(done) << "no reply to " << message;
        return answered.value_or("");
    }

    // Declared before sessions, which keeps a reference to it: members are destroyed in reverse
    // order, so the harness goes after its user.
    testing::TmuxHarness tmux{80, 24, "sh '" + (testing::fixturesDirectory() / "launching" / "menu-agent.sh").string() + "'"};
    testing::TempDir folder{"phone-proj"};
    std::shared_ptr<PaneSessions> sessions = std::make_shared<PaneSessions>(tmux);
    std::shared_ptr<testing::FakeSessionStore> store = std::make_shared<testing::FakeSessionStore>();
    std::unique_ptr<PhoneConsole> phone;
};

// "new" relays the agent's trust question; the phone's answers are pressed into the real pane,
// the server question that follows is relayed and answered, and the session goes on.
TEST_F(PhoneConsoleInTmux, ANewSessionsStartupQuestionsAreRelayedAndAnsweredInItsPane) {
    const std::string name = folder.path().filename().native();
    const std::string trust = reply("new " + name);
    EXPECT_NE(trust.find("Do you trust the files in this folder?"), std::string::npos) << trust;
    EXPECT_NE(trust.find("\n1. `1. Yes, I trust this folder`\n2. `2. No, exit`\n"), std::string::npos) << trust;
    ASSERT_TRUE(phone->waiting());

    const std::string servers = reply("1");
    EXPECT_EQ(servers.rfind("Answered '1. Yes, I trust this folder'.\nClaude Code asks before starting in ", 0), 0u)
        << servers;
    // github and redis come ticked. Answering 3 leaves redis alone enabled, so the answer replaces
    // the ticks instead of adding to them.
    EXPECT_NE(servers.find("1. [\u2714] github\n2. [ ] postgres\n3. [\u2714] redis"), std::string::npos) << servers;

    const std::string started = reply("3");
    EXPECT_EQ(started, "Enabled redis. Started in " + name + ". It's in your Code list now.");
    EXPECT_NE(tmux.capturePane().find("enabled: redis"), std::string::npos);
    EXPECT_FALSE(phone->waiting());
}

}  // namespace
}  // namespace kestrow
