/*
 * Pins down how SearchQuery::snippet cuts an excerpt from a text and marks the search terms in it,
 * and how terms are escaped for matching. Expected excerpts are built by slicing the same source
 * strings, so the cut positions in the tests are exact. The tests share a window of 160
 * characters, a third of which (53) may precede the earliest match.
 */
#include "KestrowBase/Text.h"
#include "KestrowCore/Store/SearchQuery.h"
#include "KestrowModel/SearchText.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// Added outside the window: an excerpt cut at both ends holds 160 characters plus two of these.
const std::string ellipsis = "\u2026";

// Ranges are half-open byte offsets into the snippet's own text, after any leading ellipsis, not
// into the source.
std::vector<std::string> marked(const SearchQuery::Snippet& snippet) {
    std::vector<std::string> parts;
    for (const auto& range : snippet.highlights) {
        parts.push_back(snippet.text.substr(range.begin, range.end - range.begin));
    }
    return parts;
}

// A dash is neither white space nor part of a term, so padding is never trimmed or marked.
std::string padding(std::size_t count) {
    return std::string(count, '-');
}

// `length` characters with "needle" at `position`.
std::string withNeedle(std::size_t length, std::size_t position) {
    // Needs length >= position + 6, the size of "needle"; a smaller length would wrap the unsigned
    // subtraction.
    return padding(position) + "needle" + padding(length - position - 6);
}

TEST(StoreSearchSnippet, TheExcerptIsCutAroundTheEarliestOccurrence) {
    const std::string nearStart = withNeedle(300, 40);
    const std::string atBoundary = withNeedle(300, 53);
    const std::string pastBoundary = withNeedle(300, 54);
    const std::string nearEnd = withNeedle(300, 250);
    const std::string middle = withNeedle(400, 150);
    const std::string whole = withNeedle(160, 150);
    const std::string twoTerms = padding(100) + "second" + padding(100) + "first" + padding(100);
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::string> terms;
        std::string expected;
    };
    // The window starts at the match minus 53, but not before 0: a match at 53 starts it at 0, one
    // at 54 at 1. Near the end it is not moved back to fill up: 250 gives 197, leaving 103
    // characters. With no match the first 160 characters come back without an ellipsis.
    const std::vector<Case> cases{
        {"near the start", nearStart, {"needle"}, nearStart.substr(0, 160) + ellipsis},
        {"at a third of the window", atBoundary, {"needle"}, atBoundary.substr(0, 160) + ellipsis},
        {"just past it", pastBoundary, {"needle"}, ellipsis + pastBoundary.substr(1, 160) + ellipsis},
        {"near the end", nearEnd, {"needle"}, ellipsis + nearEnd.substr(197)},
        {"in the middle", middle, {"needle"}, ellipsis + middle.substr(97, 160) + ellipsis},
        {"no longer than the window", whole, {"needle"}, whole},
        {"no term occurs", nearStart, {"absent"}, nearStart.substr(0, 160)},
        {"no terms", nearStart, {}, nearStart.substr(0, 160)},
        {"earliest of any term", twoTerms, {"first", "second"}, ellipsis + twoTerms.substr(47, 160) + ellipsis},
    };
    for (const auto& test : cases) {
        const auto snippet = SearchQuery::snippet(test.text, test.terms, 160);
        EXPECT_EQ(snippet.text, test.expected) << test.name;
        // Checks only whether anything is marked; the later tests check which ranges.
        const bool occurs = !test.terms.empty() && test.terms.front() != "absent";
        EXPECT_EQ(marked(snippet).empty(), !occurs) << test.name;
    }
}

TEST(StoreSearchSnippet, WhiteSpaceAtTheCutIsTrimmedAndTheCutsStayMarked) {
    // The window of an anchor at 60 runs from 7 to 167; both of its ends fall on spaces.
    const std::string source = padding(7) + "     " + padding(48) + "needle" + padding(96) + "     " + padding(200);
    const auto snippet = SearchQuery::snippet(source, {"needle"}, 160);
    EXPECT_EQ(snippet.text, ellipsis + text::trimmed(source.substr(7, 160)) + ellipsis);
    // The source has spaces only at the two cuts, so none may remain.
    EXPECT_EQ(snippet.text.find(' '), std::string::npos);
    EXPECT_EQ(marked(snippet), (std::vector<std::string>{"needle"}));
}

TEST(StoreSearchSnippet, EveryOccurrenceOfEveryTermIsMarkedInOrderOfStart) {
    // Overlapping matches stay separate ranges, and matches inside a word count: "rebuild" yields
    // one at byte 29.
    const auto snippet = SearchQuery::snippet("Build the build, BUILD it; rebuild", {"build", "buil"}, 160);
    EXPECT_EQ(marked(snippet), (std::vector<std::string>{"Build", "Buil", "build", "buil", "BUILD", "BUIL", "build",
                                                         "buil"}));
    EXPECT_EQ(snippet.highlights[0].begin, 0u);
    EXPECT_EQ(snippet.highlights[1].begin, 0u);
    EXPECT_EQ(snippet.highlights[6].begin, 29u);
}

TEST(StoreSearchSnippet, MarksIgnoreCaseDiacriticsAndWidthAndCoverWholeCharacters) {
    // The last word spells its accents as combining marks, so its range must take in the mark
    // after the final "e".
    const std::string source = "R\u00e9sum\u00e9, RESUME, \uff52\uff45\uff53\uff55\uff4d\uff45 and re\u0301sume\u0301!";
    const auto snippet = SearchQuery::snippet(source, SearchText::words("r\u00c9SUM\u00c9"), 160);
    EXPECT_EQ(snippet.text, source);
    EXPECT_EQ(marked(snippet), (std::vector<std::string>{"R\u00e9sum\u00e9", "RESUME",
                                                         "\uff52\uff45\uff53\uff55\uff4d\uff45",
                                                         "re\u0301sume\u0301"}));
}

TEST(StoreSearchSnippet, WindowsCountCharactersNotBytes) {
    std::string thumbs;
    const std::string thumb = "\U0001F44D\U0001F3FD";  // one character of two code points
    const auto repeated = [&](std::size_t count) {
        std::string text;
        for (std::size_t index = 0; index < count; ++index) text += thumb;
        return text;
    };
    const std::string source = repeated(100) + "needle" + repeated(200);
    const auto snippet = SearchQuery::snippet(source, {"needle"}, 160);
    // The needle is character 100, so the window starts at 47: 53 thumbs, 6 letters and 101 thumbs
    // make 160.
    EXPECT_EQ(snippet.text, ellipsis + repeated(53) + "needle" + repeated(101) + ellipsis);
    EXPECT_EQ(marked(snippet), (std::vector<std::string>{"needle"}));
}

TEST(StoreSearchSnippet, TermsAreQuotedAndEscapedLiterally) {
    EXPECT_EQ(SearchQuery::quoted("say \"hi\""), "\"say \"\"hi\"\"\"");
    // The outer percent signs are wildcards; those typed, underscores and the backslash itself get
    // a backslash.
    EXPECT_EQ(SearchQuery::containsPattern("50%_a\\b"), "%50\\%\\_a\\\\b%");
}

}  // namespace
}  // namespace kestrow
