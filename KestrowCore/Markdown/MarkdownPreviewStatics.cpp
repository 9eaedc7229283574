// The static helpers of MarkdownPreview: lines, slugs, front matter and image paths.

#include "KestrowCore/Markdown/MarkdownPreview.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/FilePathText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <regex>

namespace kestrow {

namespace {

// Works out, from text alone, the values the preview needs: line numbers, anchor slugs, the split
// between front matter and body, and absolute image paths. The functions keep no state between
// calls. Front matter is found by cutting the text into lines that view the caller's bytes, so
// that text must outlive them. An image source is first classified, cut and percent-decoded, then
// joined to its folder and settled. A line lookup needs the table of line starts built beforehand
// from the same text.
struct SourceLine {
    std::string_view content;
    std::string_view lineBreak;
};

// Split at CR, LF and CR LF alike, as cmark-gfm and the editor do.
std::vector<SourceLine> sourceLines(std::string_view text) {
    std::vector<SourceLine> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            // The last line has an empty break, so "a\n" gives two lines, "a" and an empty one,
            // and empty text gives one. Joining every content and break restores the text exactly.
            lines.push_back({text.substr(start), {}});
            return lines;
        }
        const std::size_t length = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
        lines.push_back({text.substr(start, end - start), text.substr(end, length)});
        start = end + length;
    }
}

// Trims the end only: "--- " counts as a delimiter, " ---" does not.
std::string_view bare(std::string_view content) {
    const std::size_t last = content.find_last_not_of(" \t");
    return last == std::string_view::npos ? std::string_view() : content.substr(0, last + 1);
}

char32_t firstCodePoint(std::string_view text) {
    std::int32_t offset = 0;
    UChar32 codePoint = 0;
    // U8_NEXT reads a byte before it checks the length, so the text must not be empty. It gives a
    // negative value for ill-formed bytes.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, static_cast<std::int32_t>(text.size()), codePoint);
    return codePoint < 0 ? U'\uFFFD' : static_cast<char32_t>(codePoint);
}

bool isLetterOrNumber(char32_t codePoint) {
    const auto c = static_cast<UChar32>(codePoint);
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// None when an escape is malformed or the result is not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            decoded += text[i];
            continue;
        }
        // Both digits must exist: "%4" fails here, while "%41" passes and becomes 4 * 16 + 1 = 65,
        // "A".
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    // Checked only once all is decoded, because one escape may hold just part of a character, as
    // in "%C3%A9" for "é".
    if (!text::isValidUtf8(decoded)) {
        return std::nullopt;
    }
    return decoded;
}

std::string lowerASCII(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return lower;
}

// The path of a "file:" URL, decoded; none when it is no file URL that names a path.
std::optional<std::string> fileURLPath(std::string_view source) {
    // Drops the five bytes of "file:"; the caller has already matched them, in either case.
    std::string_view rest = source.substr(5);
    if (rest.find_first_of(" \t\r\n") != std::string_view::npos) {
        return std::nullopt;
    }
    if (rest.starts_with("//")) {
        const std::size_t slash = rest.find('/', 2);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    // npos is the largest value, so min picks whichever mark comes first, or keeps everything.
    // Cutting before decoding lets "%3F" survive as a "?" in the name.
    rest = rest.substr(0, std::min(rest.find('?'), rest.find('#')));
    return percentDecoded(rest);
}

}  // namespace

// Offsets count UTF-16 units, and CR LF is one break: "a\r\nb" gives 0 and 3. A final break adds a
// start equal to the text's size.
std::vector<std::int64_t> MarkdownPreview::lineStarts(std::u16string_view text) {
    std::vector<std::int64_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            ++i;
        } else if (text[i] != u'\r' && text[i] != u'\n') {
            continue;
        }
        starts.push_back(static_cast<std::int64_t>(i + 1));
    }
    return starts;
}

std::int64_t MarkdownPreview::line(std::int64_t offset, const std::vector<std::int64_t>& starts) {
    if (starts.size() < 2) {
        return 1;
    }
    std::size_t lo = 0;
    std::size_t hi = starts.size() - 1;
    while (lo < hi) {
        // Rounded up, since with neighbouring bounds a midpoint rounded down would equal lo and
        // the loop would never end.
        const std::size_t mid = (lo + hi + 1) / 2;
        if (offset < starts[mid]) {
            hi = mid - 1;
        } else {
            lo = mid;
        }
    }
    return static_cast<std::int64_t>(lo) + 1;
}

std::string MarkdownPreview::slug(std::string_view text) {
    // Full lower-casing (root locale), which may change a character's length, as "İ" shows.
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    const auto boundaries = text::graphemeBoundaries(lowered);
    std::string result;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const std::string_view character = std::string_view(lowered).substr(boundaries[i], boundaries[i + 1] - boundaries[i]);
        if (character == " ") {
            result += '-';
        } else if (character == "-" || character == "_" || isLetterOrNumber(firstCodePoint(character))) {
            result += character;
        }
    }
    return result;
}

MarkdownPreview::FrontMatterSplit MarkdownPreview::splitFrontMatter(std::string_view text) {
    FrontMatterSplit unsplit{std::nullopt, std::string(text)};
    if (!text.starts_with("---")) {
        return unsplit;
    }
    const std::vector<SourceLine> lines = sourceLines(text);
    if (lines.size() < 3 || bare(lines[0].content) != "---") {
        return unsplit;
    }
    std::size_t closing = 1;
    while (closing < lines.size() && bare(lines[closing].content) != "---" && bare(lines[closing].content) != "...") {
        ++closing;
    }
    // Unclosed or empty front matter leaves the whole text as body.
    if (closing == lines.size() || closing == 1) {
        return unsplit;
    }
    std::vector<std::string> inner;
    for (std::size_t i = 1; i < closing; ++i) {
        inner.emplace_back(bare(lines[i].content));
    }
    // The front matter's lines stay as blank lines, so the parsed rest numbers its lines as the
    // editor does. Each becomes one "\n": a lone "\r" kept as it is would join the next line's
    // "\n" into one break.
    std::string rest;
    rest.reserve(text.size());
    for (std::size_t i = 0; i <= closing; ++i) {
        if (!lines[i].lineBreak.empty()) rest += '\n';
    }
    for (std::size_t i = closing + 1; i < lines.size(); ++i) {
        rest += lines[i].content;
        rest += lines[i].lineBreak;
    }
    return FrontMatterSplit{Front{text::joined(inner, "\n"), Lines{1, static_cast<std::int64_t>(closing) + 1}}, std::move(rest)};
}

// The result always starts with "/", and ".." at the root is dropped: "/a/./b//../c" becomes
// "/a/c".
std::string MarkdownPreview::lexicallySettled(std::string_view path) {
    std::vector<std::string_view> stack;
    std::size_t start = 0;
    while (start <= path.size()) {
        // Capped at the size so that start passes it after the last component; npos + 1 would wrap
        // to 0 and restart the scan.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, end - start);
        if (component == "..") {
            if (!stack.empty()) stack.pop_back();
        } else if (!component.empty() && component != ".") {
            stack.push_back(component);
        }
        start = end + 1;
    }
    std::string settled;
    for (const auto component : stack) {
        settled += '/';
        settled += component;
    }
    return settled.empty() ? "/" : settled;
}

std::optional<std::string> MarkdownPreview::imageSourcePath(std::string_view source) {
    const std::string_view trimmed = text::trimmedBlanks(source);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // Used for the prefix tests only; the path itself is taken from the source with its case kept.
    const std::string lower = lowerASCII(trimmed);
    if (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("//")) {
        return std::nullopt;
    }
    std::string path;
    if (lower.starts_with("file:")) {
        auto filePath = fileURLPath(trimmed);
        if (!filePath) {
            return std::nullopt;
        }
        path = std::move(*filePath);
    } else {
        static const std::regex scheme("^[A-Za-z][A-Za-z0-9+.\\-]*:");
        // Any other scheme, such as "data:", names no path. A colon after a slash, as in
        // "a/b:c.png", does not match.
        if (std::regex_search(trimmed.begin(), trimmed.end(), scheme)) {
            return std::nullopt;
        }
        const std::string_view cut = trimmed.substr(0, std::min(trimmed.find('?'), trimmed.find('#')));
        // A malformed escape keeps the text as written, so "100%.png" still names a file; in a
        // "file:" URL it gives none.
        path = percentDecoded(cut).value_or(std::string(cut));
    }
    if (path.empty()) {
        return std::nullopt;
    }
    return path;
}

std::optional<std::string> MarkdownPreview::machineImagePath(std::string_view source, std::string_view folder) {
    const auto path = imageSourcePath(source);
    if (!path) {
        return std::nullopt;
    }
    if (path->starts_with('/')) {
        return lexicallySettled(*path);
    }
    const std::string base = FilePathText::trimmed(folder);
    // With base "/docs/notes", "../img/a%20b.png" becomes "/docs/img/a b.png".
    return lexicallySettled(base == "/" ? "/" + *path : base + "/" + *path);
}

}  // namespace kestrow
