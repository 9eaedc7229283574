/*
 * Collects host aliases from the text of an ssh configuration. The text is cut into lines, each
 * line loses its comment, and the rest of a "Host" line is split into words, which are kept when
 * they are plain names not seen before. The pieces are views into the text or the current line,
 * and only accepted aliases are copied.
 */
#include "KestrowCore/System/SSHConfigHosts.h"

#include "KestrowBase/Text.h"

#include <algorithm>
#include <array>

namespace kestrow::SSHConfigHosts {
namespace {

// Every line-breaking character of Unicode, longest first so that "\r\n" counts as one break.
constexpr std::array<std::string_view, 8> lineBreaks = {
    "\r\n", "\n", "\r", "\v", "\f", "\xC2\x85" /* next line */, "\xE2\x80\xA8" /* line separator */,
    "\xE2\x80\xA9" /* paragraph separator */};

// Walks byte by byte and cuts where a line break starts; `start` marks the beginning of the
// current line. "a\r\n\r\nb" gives "a" and "b", since the second break finds nothing between
// `start` and `index`. The views stay valid only as long as `text` does.
std::vector<std::string_view> nonEmptyLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t index = 0;
    while (index < text.size()) {
        auto matched = std::find_if(lineBreaks.begin(), lineBreaks.end(),
                                    [&](std::string_view lineBreak) { return text.substr(index).starts_with(lineBreak); });
        if (matched == lineBreaks.end()) {
            ++index;
            continue;
        }
        if (index > start) {
            lines.push_back(text.substr(start, index - start));
        }
        index += matched->size();
        start = index;
    }
    // The last line may end without a break and is added here.
    if (text.size() > start) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

// "  Host web # mine" becomes "Host web": the second trim removes the blank left before the "#". A
// line that is all comment becomes empty and then fails isHostLine.
std::string withoutComment(std::string_view line) {
    std::string kept = text::trimmed(line);
    if (auto hash = kept.find('#'); hash != std::string::npos) {
        kept = text::trimmed(std::string_view(kept).substr(0, hash));
    }
    return kept;
}

// "Host" in any letter case, followed by a blank, a tab or "=" (so HostName and HostKeyAlias
// are not taken for it).
bool isHostLine(std::string_view line) {
    // A bare "Host" has 4 characters and names nothing. Requiring a fifth also keeps the look at
    // the character after the keyword within the line.
    if (line.size() <= 4) {
        return false;
    }
    constexpr std::string_view keyword = "host";
    for (std::size_t index = 0; index < keyword.size(); ++index) {
        char character = line[index];
        if (character >= 'A' && character <= 'Z') {
            character = static_cast<char>(character - 'A' + 'a');
        }
        if (character != keyword[index]) {
            return false;
        }
    }
    char next = line[keyword.size()];
    return next == ' ' || next == '\t' || next == '=';
}

// The loop runs one step past the end and treats that as a separator, so the last word is added
// too. " = web, db" gives "web" and "db", as neighbouring separators leave no empty pieces.
std::vector<std::string_view> words(std::string_view rest) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t index = 0; index <= rest.size(); ++index) {
        bool atSeparator = index == rest.size() || rest[index] == ' ' || rest[index] == '\t' || rest[index] == '=' ||
                           rest[index] == ',';
        if (!atSeparator) {
            continue;
        }
        if (index > start) {
            pieces.push_back(rest.substr(start, index - start));
        }
        start = index + 1;
    }
    return pieces;
}

std::string_view withoutQuotes(std::string_view piece) {
    while (!piece.empty() && piece.front() == '"') {
        piece.remove_prefix(1);
    }
    while (!piece.empty() && piece.back() == '"') {
        piece.remove_suffix(1);
    }
    return piece;
}

// Quotes are removed before this test, so a piece made of quotes alone arrives empty and is
// dropped. A pattern drops only itself: "Host web *.lan" still gives "web".
bool isConcreteAlias(std::string_view alias) {
    return !alias.empty() && alias.find_first_of("*?!") == std::string_view::npos;
}

}  // namespace

std::vector<std::string> hosts(std::string_view configuration) {
    std::vector<std::string> aliases;
    for (std::string_view rawLine : nonEmptyLines(configuration)) {
        std::string line = withoutComment(rawLine);
        if (!isHostLine(line)) {
            continue;
        }
        // Skips the four letters of the keyword; the separator after it is left for words() to
        // discard. The pieces point into `line`, which lives until the end of this turn.
        for (std::string_view piece : words(std::string_view(line).substr(4))) {
            std::string_view alias = withoutQuotes(piece);
            // The comparison is exact, so "Web" and "web" both stay.
            if (isConcreteAlias(alias) && std::find(aliases.begin(), aliases.end(), alias) == aliases.end()) {
                aliases.emplace_back(alias);
            }
        }
    }
    return aliases;
}

}  // namespace kestrow::SSHConfigHosts
