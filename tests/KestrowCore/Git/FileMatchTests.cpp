/*
 * Fixes the scores, order and highlighted positions of a fuzzy search over file paths. A query is
 * folded and matched against candidates; ranking sorts the matches, cuts them to a limit and
 * reports which characters matched. Exact scores are written out, so a change to the weights shows
 * up here even when the order stays the same. The last test runs a ranking inside a cancelled
 * task.
 */
#include "KestrowCore/Git/FileMatch.h"

#include "KestrowBase/Task.h"

#include <gtest/gtest.h>

#include <atomic>

namespace kestrow {
namespace {

std::int64_t scoreOf(const std::string& query, const std::string& path) {
    const auto scored = FileMatch::score(FileMatch::fold(query), FileMatch::Candidate(path));
    return scored ? scored->first : -99999;
}

TEST(FileMatch, WorkedScores) {
    struct Case {
        std::string query;
        std::string path;
        std::int64_t score;
    };
    // Matches within the last path component land above 1000. "main.c" has no "f", so "fm" in
    // "src/fm/main.c" matches only through the folder and gets 49.
    const std::vector<Case> cases{
        {"fm", "src/FileMatch.h", 1084},    {"fm", "fm.txt", 1122},         {"fm", "docs/file-matching.md", 1107},
        {"fm", "src/format-main.c", 1108},  {"fm", "src/fm/main.c", 49},    {"src/fm", "src/fm/main.c", 195},
    };
    for (const auto& item : cases) EXPECT_EQ(scoreOf(item.query, item.path), item.score) << item.query << " " << item.path;

    const auto ranked = FileMatch::rank("fm", std::vector<std::string>{"src/FileMatch.h", "src/fm/main.c", "fm.txt",
                                                                       "docs/file-matching.md", "src/format-main.c"},
                                        50);
    std::vector<std::string> order;
    for (const auto& result : ranked) order.push_back(result.path);
    EXPECT_EQ(order, (std::vector<std::string>{"fm.txt", "src/format-main.c", "docs/file-matching.md", "src/FileMatch.h",
                                               "src/fm/main.c"}));
    // Positions count from the start of the whole path: "src/" takes 0 to 3, "F" is 4 and "M" is
    // 8.
    EXPECT_EQ(ranked[3].matched, (std::vector<std::size_t>{4, 8}));
}

TEST(FileMatch, FoldingBlanksAndCharacters) {
    EXPECT_EQ(FileMatch::rank("FiMa", std::vector<std::string>{"src/FileMatch.h"}, 5),
              FileMatch::rank("fima", std::vector<std::string>{"src/FileMatch.h"}, 5));
    // The blank is dropped from the query, so six letters match at 0 to 5.
    const auto readme = FileMatch::rank("read me", std::vector<std::string>{"README.md"}, 5);
    ASSERT_EQ(readme.size(), 1u);
    EXPECT_EQ(readme[0].matched, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(FileMatch::rank("é", std::vector<std::string>{"CAFÉ.txt"}, 5).size(), 1u);
    // Folding removes case but not accents: "é" finds "É", yet "e" does not find "é".
    EXPECT_TRUE(FileMatch::rank("e", std::vector<std::string>{"café"}, 5).empty());
    EXPECT_EQ(FileMatch::fold(std::string("×Ö")), FileMatch::fold(std::string("×ö")));
    // The signs × (U+00D7) and ÷ (U+00F7) are 32 apart, just like Ö and ö, but they are not a case
    // pair and must stay distinct.
    EXPECT_NE(FileMatch::fold(std::string("×")), FileMatch::fold(std::string("÷")));
    // Two bytes of one character are one highlighted character.
    const auto accented = FileMatch::rank("é", std::vector<std::string>{"aé"}, 5);
    ASSERT_EQ(accented.size(), 1u);
    EXPECT_EQ(accented[0].matched, (std::vector<std::size_t>{1}));
    // A path ending in "/" has an empty name: the whole path is matched.
    EXPECT_EQ(scoreOf("ab", "ab/"), 30 + 20 + 40 - 1);
}

TEST(FileMatch, EmptyQueriesLimitsTiesAndNoMatch) {
    const std::vector<std::string> paths{"bbb", "aa", "ccc", "a", "aa"};
    const auto listed = FileMatch::rank(" \t ", paths, 4);
    std::vector<std::string> order;
    for (const auto& result : listed) {
        order.push_back(result.path);
        EXPECT_EQ(result.score, 0);
        EXPECT_TRUE(result.matched.empty());
    }
    // A blank query lists paths in alphabetical order, duplicates included. Sorting comes before
    // the cut to four: "ccc" is dropped although it precedes "a" in the input.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "aa", "aa", "bbb"}));
    EXPECT_TRUE(FileMatch::rank("zz", paths, 10).empty());
    EXPECT_TRUE(FileMatch::rank("a", paths, 0).empty());
    const auto ties = FileMatch::rank("x", std::vector<std::string>{"y/x2", "x/x1", "xx"}, 10);
    EXPECT_EQ(ties[0].path, "xx");
}

TEST(FileMatch, ACancelledRankingAnswersNothing) {
    std::vector<FileMatch::Candidate> candidates;
    for (int index = 0; index < 10000; ++index) candidates.emplace_back("src/file" + std::to_string(index) + ".c");
    // Starts at 99 so that a final 0 can only have come from the ranking.
    std::atomic<std::size_t> count{99};
    Task task([&] {
        // Spins until the cancellation has arrived, so the ranking is certain to run in a
        // cancelled task.
        while (!Task::isCancelled()) {
        }
        count = FileMatch::rank("file", candidates, 50).size();
    });
    task.cancel();
    // The task uses locals by reference, so it has to end before they are read or destroyed.
    task.wait();
    EXPECT_EQ(count, 0u);
    // The same candidates fill the limit outside the task, so the empty answer was due to the
    // cancellation alone.
    EXPECT_EQ(FileMatch::rank("file", candidates, 50).size(), 50u);
}

}  // namespace
}  // namespace kestrow
