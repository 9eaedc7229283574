/*
 * Splits an argument line into words in one pass from left to right. Each turn of the main loop
 * takes a separator, a quoted run, an escape or a plain byte, and all but the separator add to the
 * word being built. Only a separator or the end of the line finishes a word, which is how touching
 * runs join. Unfinished quoting discards the words already found.
 */
#include "KestrowModel/ShellWords.h"

namespace kestrow::ShellWords {

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the character at `at`: a carriage return with a line feed is one.
std::size_t characterLength(std::string_view text, std::size_t at) {
    // compare cuts the range off at the end of the text, so a carriage return as the last byte
    // simply gives 1.
    return text.compare(at, 2, "\r\n") == 0 ? 2 : 1;
}

bool escapesInDoubleQuotes(char c) { return c == '"' || c == '\\' || c == '$' || c == '`'; }

}  // namespace

std::optional<std::vector<std::string>> arguments(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word: '' sets it and yields an empty word, while repeated
    // separators yield nothing.
    bool begun = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (isSeparator(c)) {
            if (begun) {
                words.push_back(std::move(word));
                // A moved-from string has an unspecified value, so it is emptied before the next
                // word.
                word.clear();
                begun = false;
            }
            at += characterLength(text, at);
        } else if (c == '\'') {
            const std::size_t close = text.find('\'', at + 1);
            if (close == std::string_view::npos) return std::nullopt;
            word.append(text.substr(at + 1, close - at - 1));
            begun = true;
            at = close + 1;
        } else if (c == '"') {
            begun = true;
            ++at;
            for (;;) {
                if (at >= text.size()) return std::nullopt;
                const char inside = text[at];
                if (inside == '"') {
                    ++at;
                    break;
                }
                if (inside == '\\') {
                    if (at + 1 >= text.size()) return std::nullopt;
                    const std::size_t length = characterLength(text, at + 1);
                    if (!escapesInDoubleQuotes(text[at + 1])) word.push_back('\\');
                    word.append(text.substr(at + 1, length));
                    // Steps over the escaped character too, so an escaped quote never reaches the
                    // closing test.
                    at += 1 + length;
                } else {
                    word.push_back(inside);
                    ++at;
                }
            }
        } else if (c == '\\') {
            if (at + 1 >= text.size()) return std::nullopt;
            const std::size_t length = characterLength(text, at + 1);
            word.append(text.substr(at + 1, length));
            begun = true;
            at += 1 + length;
        } else {
            word.push_back(c);
            begun = true;
            ++at;
        }
    }
    if (begun) words.push_back(std::move(word));
    return words;
}

}  // namespace kestrow::ShellWords
