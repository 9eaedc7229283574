/*
 * Feeds small texts to LineDiff::compare and checks what a caller reads from it: the kind of the
 * result, the hunk headers and the line records inside a hunk. One helper builds long texts with
 * chosen lines changed, the other reduces a result to its header texts, so the expected values fit
 * in a table. The last test turns to equal texts and to texts around the size where a diff is
 * refused.
 */
#include "KestrowCore/Git/LineDiff.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using DiffKind = LineDiff::Kind;

std::string numbered(int count, const std::vector<int>& replaced) {
    std::string text;
    for (int line = 1; line <= count; ++line) {
        const bool changed = std::find(replaced.begin(), replaced.end(), line) != replaced.end();
        text += (changed ? "changed " : "line ") + std::to_string(line) + "\n";
    }
    return text;
}

std::vector<std::string> headers(const LineDiff::Result& result) {
    std::vector<std::string> texts;
    for (const auto& hunk : result.hunks) texts.push_back(hunk.header());
    return texts;
}

TEST(LineDiff, HunkHeadersOfTheWorkedCases) {
    struct Case {
        std::string name;
        std::string oldText;
        std::string newText;
        std::int64_t context;
        std::vector<std::string> headers;
    };
    const std::vector<Case> cases{
        {"one line replaced", "a\nb\nc\n", "a\nB\nc\n", 3, {"@@ -1,3 +1,3 @@"}},
        {"added to nothing", "", "x\n", 3, {"@@ -0,0 +1 @@"}},
        {"removed to nothing", "x\n", "", 3, {"@@ -1 +0,0 @@"}},
        {"a final line feed added", "a", "a\n", 3, {"@@ -1 +1 @@"}},
        {"changes six lines apart merge", numbered(20, {}), numbered(20, {2, 9}), 3, {"@@ -1,12 +1,12 @@"}},
        {"changes seven lines apart split", numbered(20, {}), numbered(20, {2, 10}), 3,
         {"@@ -1,5 +1,5 @@", "@@ -7,7 +7,7 @@"}},
        {"no context", "1\n2\n3\n4\n5\n6\n", "1\n2\n3\n4\nX\nY\n6\n", 0, {"@@ -5 +5,2 @@"}},
        {"negative context counts as none", "1\n2\n3\n", "1\nX\n3\n", -4, {"@@ -2 +2 @@"}},
    };
    for (const auto& item : cases) {
        const auto result = LineDiff::compare(item.oldText, item.newText, item.context);
        EXPECT_EQ(result.kind, LineDiff::Result::Kind::hunks) << item.name;
        EXPECT_EQ(headers(result), item.headers) << item.name;
    }
}

TEST(LineDiff, LinesOfAHunkWithTheirNumbersAndLineEnds) {
    const auto replaced = LineDiff::compare("a\nb\nc\n", "a\nB\nc\n");
    ASSERT_EQ(replaced.hunks.size(), 1u);
    EXPECT_EQ(replaced.hunks[0].lines, (std::vector<LineDiff::Line>{
                                           {DiffKind::context, "a", 1, 1, false},
                                           {DiffKind::removed, "b", 2, std::nullopt, false},
                                           {DiffKind::added, "B", std::nullopt, 2, false},
                                           {DiffKind::context, "c", 3, 3, false},
                                       }));
    const auto newline = LineDiff::compare("a", "a\n");
    // Both sides hold the same text; they differ in the last field, which is true for a line
    // without a closing line feed.
    EXPECT_EQ(newline.hunks[0].lines, (std::vector<LineDiff::Line>{{DiffKind::removed, "a", 1, std::nullopt, true},
                                                                   {DiffKind::added, "a", std::nullopt, 1, false}}));
    // Removals come before additions within a change, whatever their order in the text.
    const auto block = LineDiff::compare("k\n1\n2\nk\n", "k\nx\ny\nz\nk\n", 0);
    std::vector<DiffKind> kinds;
    for (const auto& line : block.hunks.at(0).lines) kinds.push_back(line.kind);
    EXPECT_EQ(kinds, (std::vector<DiffKind>{DiffKind::removed, DiffKind::removed, DiffKind::added, DiffKind::added, DiffKind::added}));
}

TEST(LineDiff, TextWithCarriageReturnLineEndsIsComparedLineByLine) {
    const auto result = LineDiff::compare("one\r\ntwo\r\nthree\r\n", "one\r\nTWO\r\nthree\r\n", 1);
    ASSERT_EQ(headers(result), (std::vector<std::string>{"@@ -1,3 +1,3 @@"}));
    // The line ends at the line feed, so the carriage return stays in its text.
    EXPECT_EQ(result.hunks[0].lines[1], (LineDiff::Line{DiffKind::removed, "two\r", 2, std::nullopt, false}));
    EXPECT_EQ(LineDiff::lines("a\r\nb").size(), 2u);
}

TEST(LineDiff, IdenticalEquivalentAndTooLargeTexts) {
    EXPECT_EQ(LineDiff::compare("same\n", "same\n").kind, LineDiff::Result::Kind::identical);
    EXPECT_EQ(LineDiff::compare("", "").kind, LineDiff::Result::Kind::identical);
    // The two spellings are canonically equivalent in Unicode, a single code point against a
    // letter with a combining accent, so they count as identical although their bytes differ.
    EXPECT_EQ(LineDiff::compare("caf\u00e9\n", "cafe\u0301\n").kind, LineDiff::Result::Kind::identical);
    EXPECT_EQ(LineDiff::compare("same", "same\n").kind, LineDiff::Result::Kind::hunks);

    std::string oldText;
    std::string newText;
    for (int line = 0; line < 3000; ++line) {
        oldText += "old " + std::to_string(line) + "\n";
        newText += "new " + std::to_string(line) + "\n";
    }
    const auto large = LineDiff::compare("head\n" + oldText, "head\n" + newText);
    EXPECT_EQ(large.kind, LineDiff::Result::Kind::tooLarge);
    EXPECT_EQ(large.tooLarge, (LineDiff::TooLarge{2, 3000, 3000}));

    // Cuts each text before its number 2500, which leaves 0 to 2499. That size still gets a full
    // diff, 2500 removed plus 2500 added lines.
    oldText.resize(oldText.find("old 2500"));
    newText.resize(newText.find("new 2500"));
    const auto full = LineDiff::compare(oldText, newText);
    ASSERT_EQ(full.kind, LineDiff::Result::Kind::hunks);
    EXPECT_EQ(full.hunks.at(0).lines.size(), 5000u);
}

}  // namespace
}  // namespace kestrow
