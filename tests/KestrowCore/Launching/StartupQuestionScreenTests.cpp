/*
 * Pins down which terminal text counts as a startup menu and what is read from it. Two sample
 * screens, a single choice and a checkbox menu, are built as lists of lines, so that a test can
 * alter a line, join them and pass the text to read(). The accepted and rejected tables mark the
 * limits of the layout from both sides. Further tests check how lines and boxes are parsed, how a
 * question is recognised after its cursor or ticks have changed, and how a menu is relayed.
 */
#include "KestrowCore/Launching/StartupQuestionScreen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

using StartupQuestionScreen::read;
using MenuKind = StartupMenu::Kind;
using Option = StartupMenu::Option;

// Counts characters; each one takes three bytes in UTF-8, so rules(10) is 30 bytes long.
std::string rules(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "\u2500";
    return text;
}

std::string join(const std::vector<std::string>& lines, const std::string& end = "\n") {
    std::string text;
    for (const auto& line : lines) text += line + end;
    return text;
}

const std::string singleHint = " Enter to confirm \u00B7 Esc to cancel";
const std::string boxHint = " Space to select \u00B7 Esc to reject all";

// The trust question as Claude Code draws it.
std::vector<std::string> trustScreen() {
    // The tests change these lines by index: 0 is the rule, 1 and 2 the words, 3 the blank line
    // that ends them, 4 and 5 the options, 7 the hint. Moving a line here shifts what those cases
    // test.
    return {rules(40),
            " Do you trust the files in this folder?",
            " /work/project",
            "",
            " \u276F 1. Yes, proceed",
            "   2. No, exit",
            "",
            singleHint};
}

std::vector<std::string> serversScreen() {
    return {rules(40),
            " New MCP servers found in .mcp.json",
            "",
            " \u276F [\u2714] github",
            "   [ ] postgres",
            "   Continue",
            "",
            boxHint};
}

// What the reader has to make of trustScreen(): words stripped of their indent and joined by a
// line break, no tick state because the rows are not boxes, and no confirming line.
StartupMenu trustMenu() {
    return {MenuKind::singleChoice,
            "Do you trust the files in this folder?\n/work/project",
            {{"1. Yes, proceed", std::nullopt, true}, {"2. No, exit", std::nullopt, false}},
            std::nullopt};
}

TEST(StartupQuestionScreen, ReadsTheSingleChoiceAndTheCheckboxMenus) {
    EXPECT_EQ(read(join(trustScreen())), StartupQuestionScreen::Reading::of(trustMenu()));

    const StartupMenu servers{MenuKind::checkboxes,
                              "New MCP servers found in .mcp.json",
                              {{"github", true, true}, {"postgres", false, false}},
                              Option{"Continue", std::nullopt, false}};
    EXPECT_EQ(read(join(serversScreen())), StartupQuestionScreen::Reading::of(servers));
    const auto menu = read(join(serversScreen())).menu.value();
    EXPECT_EQ(menu.cursor(), 0u);
}

TEST(StartupQuestionScreen, AcceptsEveryLayoutTheAgentsDraw) {
    auto with = [](std::vector<std::string> lines, auto change) {
        change(lines);
        return lines;
    };
    const std::vector<std::pair<const char*, std::string>> accepted{
        {"carriage returns before the line feeds", join(trustScreen(), "\r\n")},
        {"trailing spaces and blank lines after the hint", join(with(trustScreen(), [](auto& l) {
             // The no-break space is blank to the reader, just as ordinary spaces are.
             l.back() += "   \u00A0";
             l.push_back("");
             l.push_back("    ");
         }))},
        {"trailing spaces after the options", join(with(trustScreen(), [](auto& l) { l[4] += "    "; }))},
        {"an indented rule of ten", join(with(trustScreen(), [](auto& l) { l[0] = "   " + rules(10); }))},
        {"output above the rule", join(with(trustScreen(), [](auto& l) { l.insert(l.begin(), "$ claude"); }))},
        {"blank lines between the options and the hint",
         join(with(trustScreen(), [](auto& l) { l.insert(l.end() - 1, {"", "  "}); }))},
        {"blank question lines right under the rule",
         join(with(trustScreen(), [](auto& l) { l.insert(l.begin() + 1, {"", "   "}); }))},
        {"the confirming line right of the boxes",
         join(with(serversScreen(), [](auto& l) { l[5] = "      Continue"; }))},
    };
    for (const auto& [name, screen] : accepted) {
        const auto reading = read(screen);
        ASSERT_TRUE(reading.isMenu()) << name;
        // The altered trust screens have to give the very same menu, so that padding does not leak
        // into labels or words. The checkbox case is only checked for being a menu.
        if (reading.menu->kind == MenuKind::singleChoice) {
            EXPECT_EQ(*reading.menu, trustMenu()) << name;
        }
    }
}

TEST(StartupQuestionScreen, RejectsEveryOtherLayout) {
    auto with = [](std::vector<std::string> lines, auto change) {
        change(lines);
        return join(lines);
    };
    // After the first three, each entry spoils a screen that is accepted without the change, in
    // places just past a limit: nine rule characters where ten pass, or the confirming line at
    // column 2 where the boxes start at 3. Two options alike are refused because an answer names
    // its option by label. A screen without its hint is refused, so a menu still being drawn is
    // not taken for a finished one.
    const std::vector<std::pair<const char*, std::string>> rejected{
        {"an empty screen", ""},
        {"blank lines only", "\n   \n\t\n"},
        {"a hint alone", singleHint + "\n"},
        {"another separator in the hint", with(trustScreen(), [](auto& l) { l.back() = " Enter to confirm - Esc to cancel"; })},
        {"a missing space in the hint", with(trustScreen(), [](auto& l) { l.back() = " Enter to confirm \u00B7Esc to cancel"; })},
        {"no hint yet", with(trustScreen(), [](auto& l) { l.pop_back(); })},
        {"a rule of nine", with(trustScreen(), [](auto& l) { l[0] = rules(9); })},
        {"a rule with another character", with(trustScreen(), [](auto& l) { l[0] = rules(20) + "-" + rules(20); })},
        {"no blank line above the options", with(trustScreen(), [](auto& l) { l.erase(l.begin() + 3); })},
        {"no cursor", with(trustScreen(), [](auto& l) { l[4] = "   1. Yes, proceed"; })},
        {"two cursors", with(trustScreen(), [](auto& l) { l[5] = " \u276F 2. No, exit"; })},
        {"one option", with(trustScreen(), [](auto& l) { l.erase(l.begin() + 5); })},
        {"options at columns 2 and 3", with(trustScreen(), [](auto& l) { l[5] = "  2. No, exit"; })},
        {"two options alike", with(trustScreen(), [](auto& l) { l[5] = "   1. Yes, proceed"; })},
        {"a choice that is a box", with(trustScreen(), [](auto& l) { l[5] = "   [ ] No, exit"; })},
        {"a cursor among the question lines", with(trustScreen(), [](auto& l) { l[1] = " \u276F Do you trust it?"; })},
        {"no question at all", with(trustScreen(), [](auto& l) { l.erase(l.begin() + 1, l.begin() + 3); })},
        {"an options line indented by a tab", with(trustScreen(), [](auto& l) { l[5] = "\t2. No, exit"; })},
        {"a confirming line that is a box", with(serversScreen(), [](auto& l) { l[5] = "   [ ] Continue"; })},
        {"a box line that is no box", with(serversScreen(), [](auto& l) { l[4] = "   postgres"; })},
        {"the confirming line left of the boxes", with(serversScreen(), [](auto& l) { l[5] = "  Continue"; })},
        {"a box labelled as the confirming line", with(serversScreen(), [](auto& l) { l[4] = "   [ ] Continue"; })},
        {"another tick mark", with(serversScreen(), [](auto& l) { l[4] = "   [\u2713] postgres"; })},
        {"a box without a label", with(serversScreen(), [](auto& l) { l[4] = "   [ ]  "; })},
        {"boxes without a confirming line", with(serversScreen(), [](auto& l) { l.erase(l.begin() + 4, l.begin() + 6); })},
    };
    for (const auto& [name, screen] : rejected) {
        EXPECT_FALSE(read(screen).isMenu()) << name;
    }
}

TEST(StartupQuestionScreen, TheLowerOfTwoRulesBoundsTheBody) {
    auto lines = trustScreen();
    // The older question has a valid rule of its own, 30 characters long; its words must not be
    // added to those below the lower rule.
    lines.insert(lines.begin(), {rules(30), " An earlier question", ""});
    const auto reading = read(join(lines));
    ASSERT_TRUE(reading.isMenu());
    EXPECT_EQ(reading.menu->words, trustMenu().words);
}

TEST(StartupQuestionScreen, LinesAndBoxesCountCharactersNotBytes) {
    // By characters the text starts at column 4, after a space, the cursor mark and two spaces.
    // Counted in bytes it would be 6, as the mark takes three.
    const StartupQuestionScreen::Line cursor(" \u276F  1. Yes");
    EXPECT_TRUE(cursor.isCursor);
    EXPECT_EQ(cursor.column, 4u);
    EXPECT_EQ(cursor.text, "1. Yes");
    EXPECT_EQ(StartupQuestionScreen::Box::from("[\u2714] \u00A0github\t"), (StartupQuestionScreen::Box{true, "github"}));
    EXPECT_EQ(StartupQuestionScreen::Box::from("[ ] x"), (StartupQuestionScreen::Box{false, "x"}));
    EXPECT_EQ(StartupQuestionScreen::Box::from("[x] x"), std::nullopt);
    EXPECT_EQ(StartupQuestionScreen::Box::from("[\u2714\uFE0F] x"), std::nullopt) << "the check mark exactly";
}

TEST(StartupMenu, TheSameQuestionWhateverTheCursorAndTheTicks) {
    const auto menu = read(join(serversScreen())).menu.value();
    auto moved = menu;
    // Moves the cursor from the first box to the confirming line and ticks the second box, as key
    // presses would. Full equality notices this and isSameQuestion does not, so a question can be
    // followed from key to key.
    moved.options[0].isCursor = false;
    moved.confirmation->isCursor = true;
    moved.options[1].ticked = true;
    EXPECT_TRUE(menu.isSameQuestion(moved));
    EXPECT_NE(menu, moved);
    // The result is an index into the options, and the confirming line has none.
    EXPECT_EQ(moved.cursor(), std::nullopt);

    auto renamed = menu;
    renamed.confirmation->label = "Skip";
    EXPECT_FALSE(menu.isSameQuestion(renamed));
    auto reworded = menu;
    reworded.words = "Other servers";
    EXPECT_FALSE(menu.isSameQuestion(reworded));
    EXPECT_FALSE(menu.isSameQuestion(trustMenu()));
}

TEST(StartupMenu, RelaysChoicesOrBoxesButNotTheConfirmingLine) {
    using Question = ConsoleReplies::Question;
    // The folder comes from the caller, the words and labels from the menu. Choices carry labels
    // alone, while boxes also carry their current ticks.
    EXPECT_EQ(trustMenu().question("/work/project"),
              (Question{"/work/project", trustMenu().words,
                        Question::Options::choices({"1. Yes, proceed", "2. No, exit"})}));
    const auto servers = read(join(serversScreen())).menu.value();
    // "Continue" is missing from the boxes because it submits the ticks and is not itself
    // something to tick.
    EXPECT_EQ(servers.question("/w").options, Question::Options::boxes({{"github", true}, {"postgres", false}}));
}

}  // namespace
}  // namespace kestrow
