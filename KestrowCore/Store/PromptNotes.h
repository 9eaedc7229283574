#pragma once

#include "KestrowBase/TextHash.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrow {

// What stored or removed prompts change in the search tables beside their full-text rows: the
// folded one- and two-character sequences they hold (query_grams) and how many prompts each
// search word gained or lost (prompt_words). A plain value: notes can be made on any thread, away
// from the write transaction, and added together, in any order, into the one the transaction
// writes.
class PromptNotes {
public:
    // Word: prompts gained, less those lost.
    using WordCounts = std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>>;

    // A prompt of this folded text was stored: its sequences, and one more prompt for each of its
    // words.
    void notePrompt(std::string_view folded);
    // Adds `sign` to the count of each word of a prompt's folded text, once however often the
    // prompt says it, and to the count of every prompt (the empty word).
    void countWords(std::string_view folded, std::int64_t sign);
    // Adds what `other` noted.
    void add(const PromptNotes& other);

    // The sequences noted, as texts in ascending order of their code points, forgotten here.
    std::vector<std::string> takeGrams();
    // The words' changes, forgotten here.
    WordCounts takeWordChanges();

    // The folded one- and two-character sequences of a text, as stored in query_grams: each
    // character, and each pair of neighbouring characters (characters are code points). A text
    // holds another only if it holds every sequence of it.
    static std::vector<std::string> grams(std::string_view folded);

private:
    // The sequences of ASCII characters: a first character, then none or a second.
    static constexpr std::size_t asciiGramCount = 128 * 129;

    void noteGrams(std::string_view folded);
    void noteGram(std::uint64_t key);

    // Most of every prompt is ASCII: those sequences a bit each, the others by key.
    std::bitset<asciiGramCount> asciiGrams_;
    std::unordered_set<std::uint64_t> otherGrams_;
    WordCounts words_;
    std::vector<std::string_view> wordsOfPrompt_;  // reused from prompt to prompt
};

}  // namespace kestrow
