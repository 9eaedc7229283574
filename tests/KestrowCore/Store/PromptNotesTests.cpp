#include "KestrowCore/Store/PromptNotes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kestrow {
namespace {

// The store notes a prompt's sequences by a quicker walk than the one a search term's sequences
// are found by; a sequence the two disagree on would make a search miss what is stored.
TEST(PromptNotes, ThePromptsSequencesAreThoseASearchForThemAsksFor) {
    const std::vector<std::string> texts{
        "plain ascii text",
        "héllo wörld",
        "日本語のテキスト and ascii",
        "a\xff" "b",               // an invalid byte breaks the pairs around it
        "\xe6\x97" "ab",           // a cut-off character at the start
        "ab\xe6\x97",              // and at the end
        "é",
        "emoji 🙂 between",
        std::string("nul\0inside", 10),
        "",
    };
    for (const auto& text : texts) {
        PromptNotes notes;
        notes.notePrompt(text);
        auto expected = PromptNotes::grams(text);
        std::set<std::string> keys(expected.begin(), expected.end());
        auto noted = notes.takeGrams();
        EXPECT_EQ(std::set<std::string>(noted.begin(), noted.end()), keys) << text;
        EXPECT_EQ(noted.size(), keys.size()) << "each sequence once: " << text;
        EXPECT_TRUE(notes.takeGrams().empty()) << "taken, forgotten";
    }
}

// Notes made apart (on other threads, per session) and added together are the notes made in one.
TEST(PromptNotes, NotesAddedTogetherAreThoseNotedInOne) {
    const std::vector<std::string> first{"alpha beta beta", "日本 gamma"};
    const std::vector<std::string> second{"beta delta", "é alpha"};
    PromptNotes together;
    PromptNotes one;
    PromptNotes other;
    for (const auto& text : first) {
        together.notePrompt(text);
        one.notePrompt(text);
    }
    for (const auto& text : second) {
        together.notePrompt(text);
        other.notePrompt(text);
    }
    together.countWords("alpha zeta", -1);
    other.countWords("alpha zeta", -1);
    one.add(other);

    const auto sortedWords = [](PromptNotes::WordCounts counts) { return std::map<std::string, std::int64_t>(counts.begin(), counts.end()); };
    const auto expectedWords = sortedWords(together.takeWordChanges());
    EXPECT_EQ(sortedWords(one.takeWordChanges()), expectedWords);
    EXPECT_EQ(expectedWords.at(""), 3) << "four prompts noted, one removed";
    EXPECT_EQ(expectedWords.at("beta"), 2) << "a word said twice counts its prompt once";
    EXPECT_EQ(expectedWords.at("zeta"), -1);
    EXPECT_EQ(one.takeGrams(), together.takeGrams());
}

}  // namespace
}  // namespace kestrow
