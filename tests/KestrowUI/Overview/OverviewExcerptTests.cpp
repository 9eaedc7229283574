#include "KestrowUI/Overview/OverviewExcerpt.h"

#include "KestrowBase/Text.h"
#include "tests/support/FuzzFindings.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrow {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(OverviewExcerpt, OneLineFoldsWhiteSpaceAndCutsAtFiveHundredCharacters) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::string fiveHundred = repeated("é", 500);
    const Case cases[] = {
        {"  fix\tthe\n\nbuild  ", "fix the build"},
        {" \n\r\n\t\u3000", ""},
        {"a\u00a0b\u2028c", "a b c"},
        {fiveHundred, fiveHundred},
        {fiveHundred + "x", repeated("é", 499) + "…"},
        // Emoji with a modifier and a combining mark are one character each.
        {repeated("👍🏽", 501), repeated("👍🏽", 499) + "…"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OverviewExcerpt::oneLine(c.input), c.expected) << c.input.substr(0, 40);
        EXPECT_LE(text::graphemeCount(OverviewExcerpt::oneLine(c.input)), 500u);
    }
}

TEST(OverviewExcerpt, TailKeepsWholeLinesFromTheEndAndCutsTheFirstThatDoesNotFit) {
    struct Case {
        std::string input;
        std::size_t limit;
        std::string expected;
    };
    const std::string longLine = "alpha beta " + repeated("x", 60) + " gamma delta";
    const Case cases[] = {
        // Fits once trimmed: inner blank lines and indentation stay.
        {"\n  one\n\n    two  \n", 20, "one\n\n    two"},
        // One line longer than the limit: its end, from the first space of the piece.
        {longLine, 50, "…gamma delta"},
        {repeated("y", 80), 50, "…" + repeated("y", 49)},
        // Room of 40 or fewer: the line that does not fit goes without a mark.
        {repeated("z", 60) + "\n" + repeated("w", 8), 50, repeated("w", 8)},
        // Blank kept lines at the top go, unless a cut line stands above them.
        {repeated("z", 60) + "\n\n   \nend", 50, "end"},
        {repeated("z", 100) + "\n\nend", 50, "…" + repeated("z", 44) + "\n\nend"},
        // A carriage return and line feed is one character and no line feed: one line.
        {repeated("ab ", 30) + "\r\n" + repeated("cd ", 30), 50, "…" + repeated("cd ", 15) + "cd"},
        // A stray lead byte before a narrow no-break space: the byte stays, the space is trimmed.
        {testing::fuzzFinding("fuzz_text", "stray-lead-byte-before-a-narrow-space"), 50, "\xE2"},
    };
    for (const Case& c : cases) {
        const std::string shaped = OverviewExcerpt::tail(c.input, c.limit);
        EXPECT_EQ(shaped, c.expected) << c.input.substr(0, 30);
        EXPECT_LE(text::graphemeCount(shaped), c.limit);
    }
}

TEST(OverviewExcerpt, TurnsGiveTheLatestPromptAndOnlyAReplyThatIsNewest) {
    using Role = ConversationTurn::Role;
    const Date t1 = dateFromSecondsSince1970(1000);
    const Date t2 = dateFromSecondsSince1970(2000);
    auto turns = [&](std::initializer_list<std::pair<Role, std::string>> list) {
        ConversationTurns result;
        Date at = t2;
        for (const auto& [role, text] : list) {
            result.turns.push_back(ConversationTurn{0, role, text, at, 0});
            at = t1;
        }
        return result;
    };
    const auto answered = OverviewExcerpt::fromTurns(
        turns({{Role::assistant, "done"}, {Role::user, "do it"}, {Role::assistant, "old"}, {Role::user, "older"}}));
    EXPECT_EQ(answered, (OverviewExcerpt{"do it", t1, "done", t2}));
    EXPECT_EQ(answered.saidAt(), t2);

    const auto working = OverviewExcerpt::fromTurns(turns({{Role::user, "next"}, {Role::assistant, "done"}}));
    EXPECT_EQ(working, (OverviewExcerpt{"next", t2, std::nullopt, std::nullopt}));

    // The agent's interruption mark is not the person's latest prompt.
    const auto interrupted = OverviewExcerpt::fromTurns(turns({{Role::user, "[Request interrupted by user]"}, {Role::user, "do it"}}));
    EXPECT_EQ(interrupted.prompt, "do it");

    const auto noPrompt = OverviewExcerpt::fromTurns(turns({{Role::assistant, "a"}, {Role::assistant, "b"}}));
    EXPECT_FALSE(noPrompt.prompt);
    EXPECT_EQ(noPrompt.reply, "a");

    const auto blank = OverviewExcerpt::fromTurns(turns({{Role::user, " \n "}}));
    EXPECT_TRUE(blank.isEmpty());
    EXPECT_EQ(blank.promptAt, t2);

    EXPECT_TRUE(OverviewExcerpt::fromTurns(ConversationTurns{}).isEmpty());
}

TEST(OverviewExcerpt, EqualityIsCanonicalForTextsAndExactForDates) {
    const OverviewExcerpt composed{"caf\u00e9", std::nullopt, std::nullopt, std::nullopt};
    const OverviewExcerpt decomposed{"cafe\u0301", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(composed, decomposed);
    OverviewExcerpt later = composed;
    later.replyAt = dateFromSecondsSince1970(1);
    EXPECT_NE(composed, later);
}

}  // namespace
}  // namespace kestrow
