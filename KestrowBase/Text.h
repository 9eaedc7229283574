#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Unicode text helpers over utf8proc. Texts are UTF-8; a "character" is an extended grapheme
// cluster, as the user sees it.
//
// Input is never trusted to be valid UTF-8: every ill-formed sequence (each maximal subpart, the
// way Unicode recommends) counts as one U+FFFD character. Functions that return a part of their
// input (graphemePrefix, trimmed) return its bytes unchanged, so the parts join back to the input;
// functions that make new text (validUtf8, the folds) always return valid UTF-8.
namespace kestrow::text {

// '0' to '9' only, whatever the locale.
constexpr bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// 'A' to 'Z' in lower case; every other byte as it is.
constexpr char asciiLowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with every ill-formed sequence replaced by U+FFFD.
std::string validUtf8(std::string_view bytes);
// Whether the code point is one of the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069), which reorder the text that follows them.
constexpr bool isBidirectionalControl(char32_t codePoint) {
    return (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
}
// The text without its bidirectional controls, for outside text (an agent's title, a prompt)
// set among text of the program's own, which an override left open would turn around.
std::string withoutBidirectionalControls(std::string_view text);
// The same in place: a text without any (nearly every text) is only looked through.
void dropBidirectionalControls(std::string& text);
bool isValidUtf8(std::string_view bytes);

// The code points of a text; none for text that is not valid UTF-8.
std::optional<std::vector<char32_t>> codePoints(std::string_view text);
// The code point's UTF-8 bytes appended; a value that is no scalar value appends U+FFFD.
void appendCodePoint(std::string& text, char32_t codePoint);

// Byte offsets at which the characters begin, followed by the text's size: a text of n
// characters gives n + 1 offsets (the empty text gives {0}). Character i is the bytes from
// offsets[i] to offsets[i + 1].
std::vector<std::size_t> graphemeBoundaries(std::string_view text);
std::size_t graphemeCount(std::string_view text);
// The first `count` characters (the whole text when it has fewer); never ends inside a cluster.
std::string graphemePrefix(std::string_view text, std::size_t count);

// The text without white space and line breaks (Unicode's Zs, Zl and Zp, tab, line feed,
// vertical tab, form feed, carriage return, next line) at both ends. A character is removed only
// when all of it is white space, so a space carrying a combining mark stays.
std::string trimmed(std::string_view text);
// The text without tabs and Unicode's space separators (Zs) at both ends, scalar by scalar; line
// breaks stay. Returns a part of its input.
std::string_view trimmedBlanks(std::string_view text);
// The pieces in order with `separator` between each two.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// Case folding for comparisons that ignore letter case (canonically equivalent texts fold alike).
std::string caseFolded(std::string_view text);

// The form in which search compares texts: letter case, diacritical marks and character width
// (full-width and half-width forms, ligatures and other compatibility forms) are folded away,
// with no locale-specific rules. A NUL folds to a space and a bidirectional control to nothing, as
// the window shows them, before the text is cut into characters. A term occurs in a text when searchFolded(term) is a substring of
// searchFolded(text).
std::string searchFolded(std::string_view text);

// searchFolded's text, together with where each of its bytes came from in the source, so that a
// match found in the folded text can be shown in the source. Each character of the source folds
// on its own, so every folded byte belongs to exactly one source character (a character may fold
// to nothing, as a lone combining mark or a bidirectional control does, or to several bytes, as
// "ß" folds to "ss").
struct FoldedText {
    std::string text;
    // Byte offsets of the source's characters, as graphemeBoundaries gives them, but for the
    // characters on both sides of a bidirectional control that join once it is dropped (as the
    // window draws them): those are one character, the control inside it.
    std::vector<std::size_t> sourceBoundaries;
    // For each byte of `text`, the index of the source character it came from.
    std::vector<std::size_t> sourceCharacterOfByte;

    // The source characters [first, last) that the folded bytes [foldedBegin, foldedEnd) came
    // from: always whole characters. An empty folded range gives an empty range at the character
    // where it stands (the source's end for a range at the folded text's end).
    std::pair<std::size_t, std::size_t> sourceCharacters(std::size_t foldedBegin, std::size_t foldedEnd) const;
    // The same range as byte offsets into the source.
    std::pair<std::size_t, std::size_t> sourceBytes(std::size_t foldedBegin, std::size_t foldedEnd) const;
};
FoldedText searchFoldedWithSources(std::string_view text);

// Canonical equivalence: texts that Unicode says mean the same (a precomposed letter and the
// letter followed by its combining mark) compare equal. Ill-formed input is compared byte for
// byte, since no normal form exists for it.
std::string canonicalComposed(std::string_view text);
bool canonicallyEqual(std::string_view a, std::string_view b);
// Whether every byte is an ASCII character.
bool isAscii(std::string_view text);
// How many bytes of `text` its first characters take when they are canonically equivalent to all
// of `prefix`, compared character by character; none when `text` does not begin with `prefix`.
std::optional<std::size_t> canonicalPrefixLength(std::string_view text, std::string_view prefix);
bool hasCanonicalPrefix(std::string_view text, std::string_view prefix);
bool hasCanonicalSuffix(std::string_view text, std::string_view suffix);

// Unicode's default lower-case mapping of each scalar; ill-formed bytes are kept as they are.
std::string lowercased(std::string_view text);

}  // namespace kestrow::text
