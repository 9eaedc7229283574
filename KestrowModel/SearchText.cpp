/*
 * Folds text into its search form and cuts the result into words. The splitting calls form a
 * chain: words folds, then each further call hands the folded text on until one byte scan finds
 * the runs. Only the outer calls copy words into strings; the inner ones return views, so the
 * folded text must outlive them.
 */
#include "KestrowModel/SearchText.h"

#include "KestrowBase/Text.h"

#include <utf8proc.h>

namespace kestrow {

namespace {

bool isAsciiLetterOrDigit(utf8proc_int32_t codePoint) {
    return (codePoint >= 'a' && codePoint <= 'z') || (codePoint >= 'A' && codePoint <= 'Z') ||
           (codePoint >= '0' && codePoint <= '9');
}

bool isWordCharacter(utf8proc_int32_t codePoint) {
    // Combining marks (MN, MC) count as word characters, so a mark still present after folding
    // does not cut its word in two.
    switch (utf8proc_category(codePoint)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return false;
    }
}

}  // namespace

std::string SearchText::fold(std::string_view text) {
    return text::searchFolded(text);
}

std::vector<std::string> SearchText::words(std::string_view text) {
    // The folded temporary lives until this statement ends, and the words are copied out of it
    // before that.
    return wordsOfFolded(fold(text));  // always valid UTF-8
}

std::vector<std::string> SearchText::wordsOfFolded(std::string_view folded) {
    const auto pieces = wordPiecesOfFolded(folded);
    return {pieces.begin(), pieces.end()};
}

std::vector<std::string_view> SearchText::wordPiecesOfFolded(std::string_view folded) {
    std::vector<std::string_view> words;
    appendWordPiecesOfFolded(folded, words);
    return words;
}

void SearchText::appendWordPiecesOfFolded(std::string_view folded, std::vector<std::string_view>& words) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(folded.data());
    utf8proc_ssize_t offset = 0;
    utf8proc_ssize_t wordStart = -1;  // none open
    const auto size = static_cast<utf8proc_ssize_t>(folded.size());
    // Closes the open word just before `offset`, so it must run before `offset` moves past the
    // separator. For "ab-12" the "-" at 2 closes bytes 0 to 2, and the call after the loop closes
    // 3 to 5.
    const auto endWord = [&] {
        if (wordStart < 0) return;
        words.push_back(folded.substr(static_cast<std::size_t>(wordStart), static_cast<std::size_t>(offset - wordStart)));
        wordStart = -1;
    };
    while (offset < size) {
        utf8proc_int32_t codePoint = 0;
        utf8proc_ssize_t length = 1;
        if (bytes[offset] < 0x80) {
            // Among ASCII characters only letters and digits are in the word categories.
            codePoint = bytes[offset];
        } else {
            // An invalid sequence gives a negative length; the word open at that point is still
            // added after the loop.
            length = utf8proc_iterate(bytes + offset, size - offset, &codePoint);
            if (length <= 0) break;
        }
        if (codePoint < 0x80 ? isAsciiLetterOrDigit(codePoint) : isWordCharacter(codePoint)) {
            if (wordStart < 0) wordStart = offset;
        } else {
            endWord();
        }
        offset += length;
    }
    endWord();
}

}  // namespace kestrow
