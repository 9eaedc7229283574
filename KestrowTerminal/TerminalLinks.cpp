/*
 * Finds URLs in a line of code points in a single pass from left to right. At each word start
 * findUrls tries the known schemes, runs on to a character that endsUrl accepts, and lets
 * trimmedEnd give back the punctuation of the surrounding sentence. The functions keep no state
 * between calls.
 */
#include "KestrowTerminal/TerminalLinks.h"

#include <array>

namespace kestrow::terminalLinks {

namespace {

// These must stay lower case, because findUrls lowers the text's ASCII letters before comparing.
// None is a prefix of another, so their order does not matter.
constexpr std::array<std::u32string_view, 5> schemes = {U"https://", U"http://", U"ftp://", U"file://", U"mailto:"};

bool endsUrl(char32_t character) {
    // Takes in the control characters, line breaks and tabs included, and a code point of 0.
    if (character <= U' ' || character == 0x7F) {
        return true;
    }
    switch (character) {
    case U'"':
    case U'\'':
    case U'`':
    case U'<':
    case U'>':
    case U'{':
    case U'}':
    case U'|':
    case U'\\':
    case U'^':
    case 0x00A0:
    case 0x3000:
        return true;
    default:
        return false;
    }
}

bool isLetterOrDigit(char32_t character) {
    return (character >= U'a' && character <= U'z') || (character >= U'A' && character <= U'Z') ||
           (character >= U'0' && character <= U'9');
}

// Closing brackets count as part of the URL only when the URL opened them.
std::size_t trimmedEnd(std::u32string_view text, std::size_t begin, std::size_t end) {
    while (end > begin) {
        const char32_t last = text[end - 1];
        if (last == U'.' || last == U',' || last == U':' || last == U';' || last == U'!' || last == U'?') {
            --end;
            continue;
        }
        const char32_t opening = last == U')' ? U'(' : last == U']' ? U'[' : 0;
        if (opening != 0) {
            int balance = 0;
            for (std::size_t index = begin; index < end; ++index) {
                balance += text[index] == opening ? 1 : text[index] == last ? -1 : 0;
            }
            if (balance < 0) {
                --end;
                continue;
            }
        }
        break;
    }
    return end;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> findUrls(std::u32string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::size_t index = 0;
    while (index < text.size()) {
        std::size_t schemeLength = 0;
        // A scheme starts a word: "xhttp://" is not a URL.
        if (index == 0 || !isLetterOrDigit(text[index - 1])) {
            for (const auto scheme : schemes) {
                if (text.size() - index >= scheme.size()) {
                    bool matches = true;
                    for (std::size_t offset = 0; offset < scheme.size() && matches; ++offset) {
                        char32_t character = text[index + offset];
                        if (character >= U'A' && character <= U'Z') {
                            character += U'a' - U'A';
                        }
                        matches = character == scheme[offset];
                    }
                    if (matches) {
                        schemeLength = scheme.size();
                        break;
                    }
                }
            }
        }
        if (schemeLength == 0) {
            ++index;
            continue;
        }
        std::size_t end = index + schemeLength;
        while (end < text.size() && !endsUrl(text[end])) {
            ++end;
        }
        const std::size_t trimmed = trimmedEnd(text, index, end);
        if (trimmed > index + schemeLength) {
            found.emplace_back(index, trimmed);
        }
        // Goes on from the untrimmed end, so ranges come out in order without overlap, and a URL
        // inside another one's query is not reported separately.
        index = end;
    }
    return found;
}

}  // namespace kestrow::terminalLinks
