#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QRawFont>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

// The source folders whose string literals the window shows.
fs::path sourceRoot() { return fs::path(KESTROW_FIXTURES_DIR).parent_path().parent_path(); }

// The code points of a UTF-8 text, escapes of the form \uXXXX and \UXXXXXXXX read as theirs; none
// for a text that is not UTF-8.
std::optional<std::vector<char32_t>> codePoints(const std::string& literal) {
    std::vector<char32_t> points;
    for (std::size_t at = 0; at < literal.size();) {
        const auto byte = static_cast<unsigned char>(literal[at]);
        if (byte == '\\' && at + 1 < literal.size() && (literal[at + 1] == 'u' || literal[at + 1] == 'U')) {
            const std::size_t digits = literal[at + 1] == 'u' ? 4 : 8;
            if (at + 2 + digits > literal.size()) return std::nullopt;
            points.push_back(static_cast<char32_t>(std::stoul(literal.substr(at + 2, digits), nullptr, 16)));
            at += 2 + digits;
            continue;
        }
        if (byte == '\\') {
            at += 2;
            continue;
        }
        const int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || at + length > literal.size()) return std::nullopt;
        char32_t point = length == 1 ? byte : byte & (0x7F >> length);
        for (int index = 1; index < length; ++index) point = (point << 6) | (static_cast<unsigned char>(literal[at + index]) & 0x3F);
        points.push_back(point);
        at += length;
    }
    return points;
}

// Characters that shape others and show nothing of their own: spaces of no width, joiners,
// direction marks, variation selectors and skin tones.
bool drawsNothing(char32_t point) {
    return (point >= 0x200B && point <= 0x200F) || (point >= 0x2028 && point <= 0x202E) || (point >= 0x2060 && point <= 0x206F) ||
           (point >= 0xFE00 && point <= 0xFE0F) || point == 0xFEFF || (point >= 0x1F3FB && point <= 0x1F3FF);
}

// The bodies of a source's string literals (raw ones whole, escapes left as written), with its
// comments and character literals passed over: what the window may show of it.
std::vector<std::string> literalsOf(const std::string& source) {
    std::vector<std::string> literals;
    for (std::size_t at = 0; at < source.size();) {
        if (source.compare(at, 2, "//") == 0) {
            at = std::min(source.find('\n', at), source.size());
        } else if (source.compare(at, 2, "/*") == 0) {
            at = std::min(source.find("*/", at + 2), source.size() - 2) + 2;
        } else if (source.compare(at, 3, "R\"(") == 0) {
            const std::size_t end = source.find(")\"", at + 3);
            literals.push_back(source.substr(at + 3, end - at - 3));
            at = end == std::string::npos ? source.size() : end + 2;
        } else if (source[at] == '\'' && at > 0 && std::isalnum(static_cast<unsigned char>(source[at - 1]))) {
            ++at;  // a digit separator (86'400)
        } else if (source[at] == '\'' || source[at] == '"') {
            const char quote = source[at];
            std::string body;
            for (++at; at < source.size() && source[at] != quote && source[at] != '\n'; ++at) {
                if (source[at] == '\\' && at + 1 < source.size()) body.push_back(source[at++]);
                body.push_back(source[at]);
            }
            ++at;
            if (quote == '"') literals.push_back(std::move(body));
        } else {
            ++at;
        }
    }
    return literals;
}

// Every character above ASCII in the string literals of the interface's sources, with a file that
// uses it.
std::map<char32_t, std::string> charactersOfTheTexts() {
    std::map<char32_t, std::string> found;
    for (const char* folder : {"KestrowUI", "Moorwick"}) {
        for (const auto& entry : fs::recursive_directory_iterator(sourceRoot() / folder)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
            std::stringstream text;
            text << std::ifstream(entry.path()).rdbuf();
            for (const std::string& body : literalsOf(text.str())) {
                const auto points = codePoints(body);
                EXPECT_TRUE(points.has_value()) << entry.path() << ": " << body;
                for (char32_t point : points.value_or(std::vector<char32_t>{})) {
                    if (point >= 0x80 && !drawsNothing(point)) found.try_emplace(point, entry.path().lexically_relative(sourceRoot()).string());
                }
            }
        }
    }
    return found;
}

// The characters the window's texts use are drawn by one of the installed fonts, as Qt falls back
// through them; none is another platform's key symbol, which a Linux keyboard does not carry.
TEST(ProgramTextGlyphs, EveryCharacterOfTheTextsIsInAnInstalledFontAndNoneIsAMacKeySymbol) {
    const std::map<char32_t, std::string> characters = charactersOfTheTexts();
    ASSERT_GT(characters.size(), 10u) << "the sources were not found under " << sourceRoot();
    std::vector<QRawFont> fonts;
    for (const QString& family : QFontDatabase::families()) {
        for (const QString& style : QFontDatabase::styles(family)) {
            const QRawFont raw = QRawFont::fromFont(QFontDatabase::font(family, style, 12), QFontDatabase::Any);
            if (raw.isValid()) fonts.push_back(raw);
        }
    }
    ASSERT_FALSE(fonts.empty()) << "no fonts are installed (scripts/setup installs them)";
    static const std::set<char32_t> macKeys = {0x2318, 0x2325, 0x21E7, 0x2303};
    for (const auto& [point, file] : characters) {
        const auto hex = [&] {
            std::ostringstream text;
            text << "U+" << std::hex << std::uppercase << static_cast<unsigned>(point);
            return text.str();
        }();
        EXPECT_FALSE(macKeys.contains(point)) << hex << " in " << file << " is a key symbol of another platform";
        const bool drawn = std::any_of(fonts.begin(), fonts.end(), [&](const QRawFont& font) { return font.supportsCharacter(point); });
        EXPECT_TRUE(drawn) << hex << " in " << file << " is in no installed font: it draws as a box";
    }
}

}  // namespace
}  // namespace kestrow
