#include "KestrowCore/Console/ConsoleReplies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

using namespace ConsoleReplies;

TEST(ConsoleReplies, PagesNumberTheirRowsUnderSectionLinesAndEndWithTheirFooter) {
    std::vector<ConsoleRow> rows = {
        ConsoleRow::session("Login fix", {"Acme", "Web"}, "Working", false, ConsoleSection::running),
        ConsoleRow::session("Docs", {}, std::nullopt, true, ConsoleSection::running),
        ConsoleRow::session("Tests", {}, "2 h ago", false, ConsoleSection::recent),
    };
    EXPECT_EQ(list(rows, 11, true),
              "Running\n"
              "11. Login fix \u00B7 Acme, Web \u2014 Working\n"
              "12. Docs (folder gone)\n"
              "Recent\n"
              "13. Tests \u2014 2 h ago\n"
              "A number resumes it. \"more\" shows the next ten. \"new\" starts a session. Other words search.");
    std::vector<ConsoleRow> broken = {{ConsoleSection::running, "a"}, {std::nullopt, "b"}, {ConsoleSection::running, "c"}};
    EXPECT_EQ(page("Acme", broken, 1, false, Footer::listPlaces()),
              "Acme\nRunning\n1. a\n2. b\nRunning\n3. c\nA number lists its sessions.");
    EXPECT_EQ(newList({ConsoleRow::place({ConsoleScope::project(UserProjectID{"p"}), "my_app", "mini"}, std::nullopt)}, 1,
                      false, "~/Projects", true),
              "1. `my_app on mini`\nA number starts a session there, with your prompt. \"new folder\" and a name makes a "
              "folder in ~/Projects and starts there.");
}

TEST(ConsoleReplies, EmptyListsAndMissedNumbersAnswerInASentence) {
    EXPECT_EQ(list({}, 1, false), "Nothing is running, and nothing is recent. \"new\" starts a session.");
    EXPECT_EQ(listIn("acme", {}, 1, false), "acme has no sessions yet. \"new acme\" starts one there.");
    EXPECT_EQ(search("parser", {}, 1, false), "No session matches \"parser\". \"list\" shows what is recent.");
    EXPECT_EQ(noSuchNumber(12, 10), "There's no 12 in the last list, which went up to 10.");
    EXPECT_EQ(noSuchNumber(12, 0), "The last list had nothing in it. \"list\" shows what is there now.");
    EXPECT_EQ(nothingCalled("x", Footer::startPlaces("~/P", false)),
              "No project or folder is called \"x\". \"new\" lists where a session can start.");
    EXPECT_EQ(nothingCalled("x", Footer::sessions()), "No project or folder is called \"x\". \"list\" shows what is recent.");
    EXPECT_EQ(help("~/Projects").substr(0, 18), "Write to Moorwick:");
    EXPECT_NE(help("~/Projects").find("new folder invoice-tool \u2014 make a folder in ~/Projects and start there\n"),
              std::string::npos);
}

TEST(ConsoleReplies, TextsFromThePersonsDataAreNeverReadAsMarkdown) {
    struct Case {
        std::string text;
        std::string shown;
    };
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
    for (const Case& testCase : cases) EXPECT_EQ(literal(testCase.text), testCase.shown) << testCase.text;
    EXPECT_EQ(literalPath("~/code/site"), "~/code/site");
    EXPECT_EQ(literalPath("~/code/my_site"), "`~/code/my_site`");
    EXPECT_EQ(displayPath("/Users/me/code", "/Users/me/"), "~/code");
    EXPECT_EQ(displayPath("/Users/me", "/Users/me/"), "~");
    EXPECT_EQ(displayPath("/Users/meg/x", "/Users/me"), "/Users/meg/x");
    EXPECT_EQ(displayPath("/x", ""), "/x");
}

TEST(ConsoleReplies, SentencesJoinsAndWordLists) {
    EXPECT_EQ(sentence("  it has no folder \n"), "it has no folder.");
    EXPECT_EQ(sentence("gone!"), "gone!");
    EXPECT_EQ(sentence("wait\u2026"), "wait\u2026");
    EXPECT_EQ(sentence(" \n"), "");
    EXPECT_EQ(joined("Started.", "Your prompt is typed."), "Started. Your prompt is typed.");
    EXPECT_EQ(joined("Started.", "1. a\n2. b"), "Started.\n1. a\n2. b");
    EXPECT_EQ(ListWords::joined({}), "");
    EXPECT_EQ(ListWords::joined({"a"}), "a");
    EXPECT_EQ(ListWords::joined({"a", "b"}), "a and b");
    EXPECT_EQ(ListWords::joined({"a", "b", "c"}), "a, b and c");
}

}  // namespace
}  // namespace kestrow
