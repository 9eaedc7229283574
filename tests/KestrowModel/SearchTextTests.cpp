#include "KestrowModel/SearchText.h"

#include "KestrowBase/Text.h"
#include "tests/support/FuzzFindings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

// Saved fuzzer inputs folded otherwise than the window draws them: the fold of a text is that of
// the text without its bidirectional controls, which the window drops before it draws.
TEST(SearchTextTest, SavedInputsFoldAsTheWindowDrawsThem) {
    for (const char* name : {"hangul-jamo-around-a-bidirectional-control-fold-apart"}) {
        const std::string input = testing::fuzzFinding("fuzz_text", name);
        EXPECT_EQ(SearchText::fold(input), SearchText::fold(text::withoutBidirectionalControls(input))) << name;
    }
    EXPECT_EQ(SearchText::fold(testing::fuzzFinding("fuzz_text", "hangul-jamo-around-a-bidirectional-control-fold-apart")),
              SearchText::fold("\uAC00"));
}

// Words are the runs of letters, marks and digits of the folded text, ASCII or not, and each is a
// piece of that folded text (what counting a prompt's words relies on).
TEST(SearchTextTest, WordsAreTheFoldedRunsOfLettersAndDigits) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {" ,;- ", {}},
        {"Hello, World_42!", {"hello", "world", "42"}},
        {"tab\there\r\nnext\x7f""end", {"tab", "here", "next", "end"}},
        {"Naïve CAFÉ", {"naive", "cafe"}},
        {"Straße-1 x²", {"strasse", "1", "x2"}},
        {"ｆｕｌｌ width", {"full", "width"}},
        {"日本語 text", {"日本語", "text"}},
    };
    for (const auto& [text, words] : cases) {
        EXPECT_EQ(SearchText::words(text), words) << text;
        const std::string folded = SearchText::fold(text);
        EXPECT_EQ(SearchText::wordsOfFolded(folded), words) << text;
        for (const auto& word : words) EXPECT_NE(folded.find(word), std::string::npos) << text << " " << word;
    }
}

// A text given as folded is split only up to its first byte that is not UTF-8, which ends a word.
TEST(SearchTextTest, SplittingAFoldedTextStopsAtItsFirstByteThatIsNotUtf8) {
    EXPECT_EQ(SearchText::wordsOfFolded("ab cd\xff" "ef gh"), (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(SearchText::wordsOfFolded("ab \xc3"), (std::vector<std::string>{"ab"}));
    EXPECT_EQ(SearchText::wordsOfFolded("\xe6\x97"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kestrow
