/*
 * Runs the presser's whole path against a real terminal: a shell script draws its menus in an 80
 * by 24 tmux pane, the captured pane text is read into a menu, and the presser answers with keys
 * sent back through tmux. Each test first waits for a menu, because the presser needs it to find
 * the rows it has to reach. Each ends by waiting for text the script prints, so a reported success
 * is checked against what the agent took in.
 */
#include "KestrowCore/Launching/StartupQuestionPresser.h"

#include "tests/support/TempDir.h"
#include "tests/support/TmuxHarness.h"

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;
using Outcome = StartupQuestionPresser::Outcome;

// A fake agent drawing its first-run menus in a real tmux pane, answered through the pane's
// screen capture and tmux's key names, with the settle and bounds the phone console uses.
class StartupQuestionPaneTest : public ::testing::Test {
protected:
    TmuxHarness tmux{80, 24, "sh '" + (fixturesDirectory() / "launching" / "menu-agent.sh").string() + "'"};

    StartupQuestionPresser presser() {
        // A failed capture becomes nullopt rather than an empty screen, and a failed send-keys
        // becomes false, so the presser can tell a terminal that did not respond from a screen
        // without a menu.
        return StartupQuestionPresser{
            [this]() -> std::optional<std::string> {
                auto result = tmux.tryRun({"capture-pane", "-p", "-t", "main"});
                if (result.exitStatus != 0) return std::nullopt;
                return result.output;
            },
            [this](TerminalKey key) {
                return tmux.tryRun({"send-keys", "-t", "main", std::string(tmuxKeyName(key))}).exitStatus == 0;
            },
            5s, 120ms, StartupQuestionPresser::defaultKeyBound};
    }

    StartupMenu waitForMenu(StartupMenu::Kind kind) {
        std::optional<StartupMenu> menu;
        TmuxHarness::waitUntil(
            [&] {
                menu = StartupQuestionScreen::read(tmux.capturePane()).menu;
                // The kind is compared as well, since the menu just answered can still be on
                // screen when the next one is awaited.
                return menu && menu->kind == kind;
            },
            10s, "the agent's menu");
        return *menu;
    }

    void waitForText(const std::string& text) {
        TmuxHarness::waitUntil([&] { return tmux.capturePane().find(text) != std::string::npos; }, 10s, text);
    }
};

TEST_F(StartupQuestionPaneTest, TrustsTheFolderAndTicksTheChosenServers) {
    const auto trust = waitForMenu(StartupMenu::Kind::singleChoice);
    EXPECT_EQ(trust.options.size(), 2u);
    EXPECT_EQ(presser().choose("1. Yes, I trust this folder", trust), Outcome::pressed());

    const auto servers = waitForMenu(StartupMenu::Kind::checkboxes);
    ASSERT_EQ(servers.options.size(), 3u);
    EXPECT_EQ(servers.options[0].ticked, true);
    EXPECT_EQ(presser().tick({"postgres"}, servers), Outcome::pressed());
    waitForText("enabled: postgres");
}

TEST_F(StartupQuestionPaneTest, DeclinesTheFolderByChoosingBelowTheCursor) {
    const auto trust = waitForMenu(StartupMenu::Kind::singleChoice);
    EXPECT_EQ(presser().choose("2. No, exit", trust), Outcome::pressed());
    waitForText("exited");
}

TEST_F(StartupQuestionPaneTest, RejectsAllServers) {
    EXPECT_EQ(presser().choose("1. Yes, I trust this folder", waitForMenu(StartupMenu::Kind::singleChoice)),
              Outcome::pressed());
    EXPECT_EQ(presser().rejectAll(waitForMenu(StartupMenu::Kind::checkboxes)), Outcome::pressed());
    // The line break is part of the searched text: a line such as "enabled: postgres" would not
    // match, so nothing may follow the colon.
    waitForText("enabled:\n");
}

}  // namespace
}  // namespace kestrow::testing
