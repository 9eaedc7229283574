/*
 * Pins the exact wording of console replies. Rows, built by the ConsoleRow factories or directly
 * from a section and a text, go to functions that number them, put in section lines and end with a
 * footer. The other tests cover the sentences for empty lists and missed numbers, the quoting of
 * names and paths for Markdown, and the joining of sentences and words. Whole strings are compared
 * nearly everywhere, so a change of punctuation fails here as well.
 */
#include "KestrowCore/Console/ConsoleReplies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

namespace replies = ConsoleReplies;

TEST(ConsoleReplies, PagesNumberTheirRowsUnderSectionLinesAndEndWithTheirFooter) {
    std::vector<ConsoleRow> rows = {
        ConsoleRow::session("Login fix", {"Acme", "Web"}, "Working", false, ConsoleSection::running),
        ConsoleRow::session("Docs", {}, std::nullopt, true, ConsoleSection::running),
        ConsoleRow::session("Tests", {}, "2 h ago", false, ConsoleSection::recent),
    };
    // Numbering starts at the 11 passed in, so a later page carries on from the one before;
    // section lines take no number.
    EXPECT_EQ(replies::list(rows, 11, true),
              "Running\n"
              "11. Login fix \u00B7 Acme, Web \u2014 Working\n"
              "12. Docs (folder gone)\n"
              "Recent\n"
              "13. Tests \u2014 2 h ago\n"
              "A number resumes it. \"more\" shows the next ten. \"new\" starts a session. Other words search.");
    // A row without a section prints no section line but ends the current one, so "Running" is
    // written again before c.
    std::vector<ConsoleRow> broken = {{ConsoleSection::running, "a"}, {std::nullopt, "b"}, {ConsoleSection::running, "c"}};
    EXPECT_EQ(replies::page("Acme", broken, 1, false, replies::Footer::listPlaces()),
              "Acme\nRunning\n1. a\n2. b\nRunning\n3. c\nA number lists its sessions.");
    // The label is quoted as a whole, machine included, because of the underscore in the name.
    EXPECT_EQ(replies::newList({ConsoleRow::place({ConsoleScope::project(UserProjectID{"p"}), "my_app", "mini"}, std::nullopt)}, 1,
                      false, "~/Projects", true),
              "1. `my_app on mini`\nA number starts a session there, with your prompt. \"new folder\" and a name makes a "
              "folder in ~/Projects and starts there.");
}

TEST(ConsoleReplies, EmptyListsAndMissedNumbersAnswerInASentence) {
    EXPECT_EQ(replies::list({}, 1, false), "Nothing is running, and nothing is recent. \"new\" starts a session.");
    EXPECT_EQ(replies::listIn("acme", {}, 1, false), "acme has no sessions yet. \"new acme\" starts one there.");
    EXPECT_EQ(replies::search("parser", {}, 1, false), "No session matches \"parser\". \"list\" shows what is recent.");
    EXPECT_EQ(replies::noSuchNumber(12, 10), "There's no 12 in the last list, which went up to 10.");
    // A highest number of 0 gets its own sentence, since there is no range to tell the person
    // about.
    EXPECT_EQ(replies::noSuchNumber(12, 0), "The last list had nothing in it. \"list\" shows what is there now.");
    EXPECT_EQ(replies::nothingCalled("x", replies::Footer::startPlaces("~/P", false)),
              "No project or folder is called \"x\". \"new\" lists where a session can start.");
    EXPECT_EQ(replies::nothingCalled("x", replies::Footer::sessions()), "No project or folder is called \"x\". \"list\" shows what is recent.");
    // Just the opening and one line are pinned, so the rest of the help can change without
    // touching this test.
    EXPECT_EQ(replies::help("~/Projects").substr(0, 18), "Write to Moorwick:");
    EXPECT_NE(replies::help("~/Projects").find("new folder invoice-tool \u2014 make a folder in ~/Projects and start there\n"),
              std::string::npos);
}

TEST(ConsoleReplies, TextsFromThePersonsDataAreNeverReadAsMarkdown) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // The fence is one backtick longer than the longest run inside: one inside takes two, two take
    // three. A space goes in where the text begins or ends with a backtick, which would otherwise
    // merge with the fence. "1234567890. x" stays plain because a Markdown list number has at most
    // nine digits.
    std::vector<Case> cases = {
        {"plain name", "plain name"},
        {"my_app", "`my_app`"},
        {"a`b", "``a`b``"},
        {"`start", "`` `start ``"},
        {"x ``y``", "``` x ``y`` ```"},
        {"# title", "`# title`"},
        {"-x", "`-x`"},
        {"12. steps", "`12. steps`"},
        {"3) x", "`3) x`"},
        {"1234567890. x", "1234567890. x"},
        {"12", "12"},
        {"", ""},
    };
    for (const Case& testCase : cases) EXPECT_EQ(replies::literal(testCase.text), testCase.shown) << testCase.text;
    EXPECT_EQ(replies::literalPath("~/code/site"), "~/code/site");
    EXPECT_EQ(replies::literalPath("~/code/my_site"), "`~/code/my_site`");
    // The home folder matches at a folder boundary, with or without its closing slash, so
    // /Users/meg is not taken for part of /Users/me.
    EXPECT_EQ(replies::displayPath("/Users/me/code", "/Users/me/"), "~/code");
    EXPECT_EQ(replies::displayPath("/Users/me", "/Users/me/"), "~");
    EXPECT_EQ(replies::displayPath("/Users/meg/x", "/Users/me"), "/Users/meg/x");
    EXPECT_EQ(replies::displayPath("/x", ""), "/x");
}

TEST(ConsoleReplies, SentencesJoinsAndWordLists) {
    EXPECT_EQ(replies::sentence("  it has no folder \n"), "it has no folder.");
    EXPECT_EQ(replies::sentence("gone!"), "gone!");
    EXPECT_EQ(replies::sentence("wait\u2026"), "wait\u2026");
    // Blank text stays empty instead of becoming a lone full stop.
    EXPECT_EQ(replies::sentence(" \n"), "");
    EXPECT_EQ(replies::joined("Started.", "Your prompt is typed."), "Started. Your prompt is typed.");
    // A second text of several lines starts on its own line, which keeps "1." at the start of a
    // line.
    EXPECT_EQ(replies::joined("Started.", "1. a\n2. b"), "Started.\n1. a\n2. b");
    EXPECT_EQ(ListWords::joined({}), "");
    EXPECT_EQ(ListWords::joined({"a"}), "a");
    EXPECT_EQ(ListWords::joined({"a", "b"}), "a and b");
    EXPECT_EQ(ListWords::joined({"a", "b", "c"}), "a, b and c");
}

}  // namespace
}  // namespace kestrow
