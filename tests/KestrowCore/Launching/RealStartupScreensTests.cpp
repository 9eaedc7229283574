#include "KestrowCore/Launching/StartupQuestionScreen.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kestrow::testing {
namespace {

using MenuKind = StartupMenu::Kind;
using Option = StartupMenu::Option;

// Screens captured from the real agents (tmux capture-pane -p), in folders named after the
// versions that drew them.
std::string realScreen(const std::string& name) {
    std::ifstream in(fixturesDirectory() / "real" / name, std::ios::binary);
    if (!in) throw std::runtime_error("no fixture " + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RealStartupScreens, ReadsClaudeCodesQuestionsWithTheirRefusingDefaults) {
    const StartupMenu trust{MenuKind::singleChoice,
                            "Trust this folder?\n/tmp/agx/proj\nFiles here can run code without asking. Learn more: "
                            "https://code.claude.com/docs/en/permissions",
                            {Option{"No, exit", std::nullopt, true}, Option{"Yes, I trust this folder", std::nullopt, false}},
                            std::nullopt};
    EXPECT_EQ(StartupQuestionScreen::read(realScreen("claude-2.1.353/trust-question.txt")),
              StartupQuestionScreen::Reading::of(trust));

    const StartupMenu apiKey{MenuKind::singleChoice,
                             "Detected a custom API key in your environment\nANTHROPIC_API_KEY: sk-ant-...sk-ant-fake-0000\n"
                             "Do you want to use this API key?",
                             {Option{"Yes", std::nullopt, false}, Option{"No (recommended)", std::nullopt, true}},
                             std::nullopt};
    EXPECT_EQ(StartupQuestionScreen::read(realScreen("claude-2.1.353/api-key-question.txt")),
              StartupQuestionScreen::Reading::of(apiKey));

    const auto servers = StartupQuestionScreen::read(realScreen("claude-2.1.353/mcp-servers-question.txt")).menu;
    ASSERT_TRUE(servers);
    EXPECT_EQ(servers->kind, MenuKind::checkboxes);
    EXPECT_EQ(servers->options, (std::vector<Option>{{"github", true, true}, {"postgres", true, false}, {"redis", true, false}}));
    EXPECT_EQ(servers->confirmation, (Option{"Enable selected", std::nullopt, false}));
}

TEST(RealStartupScreens, CodexScreensAreNoStartupMenus) {
    // Codex draws its own layout (no rule above, "›" or ">" for the cursor, other hints): the
    // reader answers Claude Code's menus only, and these go to the person as screens.
    for (const char* name : {"codex-0.177.3/sign-in.txt", "codex-0.177.3/trust.txt", "codex-0.177.3/hooks-review.txt"}) {
        EXPECT_FALSE(StartupQuestionScreen::read(realScreen(name)).isMenu()) << name;
    }
}

TEST(RealStartupScreens, TheHintIsReadWhateverItsCaseButWithItsOwnWordsOnly) {
    const std::string trust = realScreen("claude-2.1.353/trust-question.txt");
    const auto hintAt = trust.find("enter to confirm");
    ASSERT_NE(hintAt, std::string::npos);
    auto withHint = [&](const std::string& hint) {
        std::string screen = trust;
        screen.replace(hintAt, screen.find('\n', hintAt) - hintAt, hint);
        return StartupQuestionScreen::read(screen).isMenu();
    };
    EXPECT_TRUE(withHint("Enter to confirm \u00B7 Esc to cancel"));
    EXPECT_TRUE(withHint("ENTER TO CONFIRM \u00B7 ESC TO CANCEL"));
    EXPECT_FALSE(withHint("enter to confirm \u2022 esc to cancel"));
    EXPECT_FALSE(withHint("enter confirm \u00B7 esc skip"));
    EXPECT_FALSE(withHint("enter to confirm \u00B7 esc to cancel \u00B7 ^c quit"));
}

}  // namespace
}  // namespace kestrow::testing
