/*
 * Collects, from prompt texts that are already folded, the one- and two-character sequences they
 * hold and, for each word piece, the change in how many prompts hold it. Notes pile up over many
 * prompts, and add() merges those of another object. takeGrams and takeWordChanges each hand out
 * one half and empty it, leaving the other half alone. Sequences travel as packed integer keys,
 * ASCII ones as bits and the rest in a set, and become text only on the way out.
 */
#include "KestrowCore/Store/PromptNotes.h"

#include "KestrowModel/SearchText.h"

#include <utf8proc.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace kestrow {

namespace {

constexpr std::uint64_t noSecond = 0;

// The second character is stored plus one, so that 0 can mean none even where the character is
// U+0000. The highest code point plus one is 0x110000, which fits the low 22 bits. "ab" is 97 <<
// 22 | 99, and "a" alone is 97 << 22.
std::uint64_t gramKey(std::int32_t first, std::int32_t second) {
    return (static_cast<std::uint64_t>(first) << 22) | static_cast<std::uint64_t>(second);
}

// The sequences of ASCII characters are numbered densely: the first character, then the second
// plus one (or none, 0).
constexpr std::uint64_t asciiSeconds = 129;

// "ab" has first 97 and second 99, so its index is 97 * 129 + 99 = 12612; asciiGramKey divides by
// 129 to get 97 and 99 back.
std::optional<std::size_t> asciiGramIndex(std::uint64_t key) {
    const std::uint64_t first = key >> 22;
    const std::uint64_t second = key & ((1u << 22) - 1);
    if (first >= 128 || second >= asciiSeconds) return std::nullopt;
    return first * asciiSeconds + second;
}

std::uint64_t asciiGramKey(std::size_t index) {
    return gramKey(static_cast<std::int32_t>(index / asciiSeconds), static_cast<std::int32_t>(index % asciiSeconds));
}

void appendCodePoint(std::string& text, std::int32_t codePoint) {
    utf8proc_uint8_t bytes[4];
    const auto length = utf8proc_encode_char(codePoint, bytes);
    text.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
}

std::string gramText(std::uint64_t key) {
    std::string text;
    appendCodePoint(text, static_cast<std::int32_t>(key >> 22));
    const auto second = static_cast<std::int32_t>(key & ((1u << 22) - 1));
    if (second != noSecond) appendCodePoint(text, second - 1);
    return text;
}

// Calls `body` with each code point of the text and the one before it (-1 for none). An invalid
// byte ends a run, so no pair spans it.
template <class Body>
void forEachPair(std::string_view text, Body&& body) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto remaining = static_cast<utf8proc_ssize_t>(text.size());
    std::int32_t previous = -1;
    while (remaining > 0) {
        utf8proc_int32_t codePoint = *bytes;
        const auto length = codePoint < 0x80 ? 1 : utf8proc_iterate(bytes, remaining, &codePoint);
        if (length <= 0 || codePoint < 0) {
            // Stepping a single byte finds the next valid character soonest. The bytes "a", 0xFF,
            // "b" give "a" and "b" but not "ab".
            previous = -1;
            ++bytes;
            --remaining;
            continue;
        }
        body(previous, codePoint);
        previous = codePoint;
        bytes += length;
        remaining -= length;
    }
}

// Calls `body` with the key of each sequence of the text.
template <class Body>
void forEachGram(std::string_view text, Body&& body) {
    forEachPair(text, [&](std::int32_t previous, std::int32_t codePoint) {
        body(gramKey(codePoint, noSecond));
        if (previous >= 0) body(gramKey(previous, codePoint + 1));
    });
}

}  // namespace

void PromptNotes::notePrompt(std::string_view folded) {
    noteGrams(folded);
    countWords(folded, 1);
}

void PromptNotes::noteGrams(std::string_view folded) {
    // forEachGram's sequences, with those of two ASCII characters, most of every prompt, set
    // straight into their bits.
    forEachPair(folded, [&](std::int32_t previous, std::int32_t codePoint) {
        // A previous of -1 passes this test too, so the first character of a run comes here and
        // the pair needs its own check. "ab" sets bits 12513 for "a", 12642 for "b" and 12612 for
        // the pair.
        if (codePoint < 0x80 && previous < 0x80) {
            const auto first = static_cast<std::size_t>(codePoint);
            asciiGrams_.set(first * asciiSeconds);
            if (previous >= 0) asciiGrams_.set(static_cast<std::size_t>(previous) * asciiSeconds + first + 1);
        } else {
            noteGram(gramKey(codePoint, noSecond));
            if (previous >= 0) noteGram(gramKey(previous, codePoint + 1));
        }
    });
}

void PromptNotes::noteGram(std::uint64_t key) {
    // An ASCII character after a non-ASCII one arrives here on its own. Sending it to the bits
    // keeps a sequence from being in both stores, which would make takeGrams return it twice.
    if (const auto index = asciiGramIndex(key)) {
        asciiGrams_.set(*index);
    } else {
        otherGrams_.insert(key);
    }
}

void PromptNotes::countWords(std::string_view folded, std::int64_t sign) {
    auto& words = wordsOfPrompt_;
    words.clear();
    SearchText::appendWordPiecesOfFolded(folded, words);
    words.push_back(std::string_view());  // every prompt
    // Sorted so that unique can drop repeats: the counts are of prompts, not occurrences, and a
    // piece found twice in one prompt changes its count by one sign only.
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    for (const auto word : words) {
        if (const auto found = words_.find(word); found != words_.end()) {
            found->second += sign;
        } else {
            words_.emplace(word, sign);
        }
    }
}

void PromptNotes::add(const PromptNotes& other) {
    asciiGrams_ |= other.asciiGrams_;
    otherGrams_.insert(other.otherGrams_.begin(), other.otherGrams_.end());
    for (const auto& [word, change] : other.words_) {
        // Changes add up, so +2 here and -1 there leave +1; an entry that comes to 0 stays in the
        // map.
        if (const auto found = words_.find(word); found != words_.end()) {
            found->second += change;
        } else {
            words_.emplace(word, change);
        }
    }
}

std::vector<std::string> PromptNotes::takeGrams() {
    std::vector<std::uint64_t> keys(otherGrams_.begin(), otherGrams_.end());
    otherGrams_.clear();
    const bool anyAscii = asciiGrams_.any();
    for (std::size_t index = 0; anyAscii && index < asciiGramCount; ++index) {
        if (asciiGrams_.test(index)) keys.push_back(asciiGramKey(index));
    }
    asciiGrams_.reset();
    // Key order goes by first character, with the character alone before its pairs, so the result
    // does not depend on which store a sequence came from.
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> texts;
    texts.reserve(keys.size());
    for (const auto key : keys) texts.push_back(gramText(key));
    return texts;
}

PromptNotes::WordCounts PromptNotes::takeWordChanges() {
    return std::exchange(words_, {});
}

// Keeps repeats and the order of the text, unlike takeGrams: "aa" gives "a", "a", "aa".
std::vector<std::string> PromptNotes::grams(std::string_view folded) {
    std::vector<std::string> result;
    forEachGram(folded, [&](std::uint64_t key) { result.push_back(gramText(key)); });
    return result;
}

}  // namespace kestrow
