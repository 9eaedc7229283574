/*
 * Maps a path to a flat ASCII folder name, and finds which folder a stored name came from. The
 * mapping loses information ("/a/b" and "/a-b" both give "-a-b"), so a name cannot be turned back
 * into a path. The reverse search therefore names a known folder and then its ancestors until one
 * matches, and both directions must keep using the same mapping.
 */
#include "KestrowProviders/ClaudeCode/ClaudeProjectFolder.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"

#include <cstdint>
#include <vector>

namespace kestrow {

namespace {

// The text's UTF-16 code units; ill-formed UTF-8 counts as U+FFFD, as the text would read.
std::vector<std::uint16_t> utf16Units(std::string_view path) {
    const std::string valid = text::isValidUtf8(path) ? std::string(path) : text::validUtf8(path);
    std::vector<std::uint16_t> units;
    units.reserve(valid.size());
    // The loop relies on `valid` being well formed: it reads continuation bytes without a bounds
    // check and takes the length from the lead byte alone.
    for (std::size_t i = 0; i < valid.size();) {
        const auto lead = static_cast<unsigned char>(valid[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t codePoint = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k) {
            codePoint = (codePoint << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        }
        // U+1F600 leaves 0xF600, which gives the pair D83D DE00, so one such character counts as
        // two units and becomes "--" in a name.
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            units.push_back(static_cast<std::uint16_t>(0xD800 + (codePoint >> 10)));
            units.push_back(static_cast<std::uint16_t>(0xDC00 + (codePoint & 0x3FF)));
        } else {
            units.push_back(static_cast<std::uint16_t>(codePoint));
        }
        i += length;
    }
    return units;
}

bool isKeptUnit(std::uint16_t unit) {
    return (unit >= '0' && unit <= '9') || (unit >= 'A' && unit <= 'Z') || (unit >= 'a' && unit <= 'z');
}

// h = h * 31 + unit over the units in signed 32 bits with wrap-around, then its magnitude.
std::uint64_t pathHash(const std::vector<std::uint16_t>& units) {
    // Unsigned, because overflow of a signed integer is undefined.
    std::uint32_t h = 0;
    for (std::uint16_t unit : units) h = h * 31u + unit;
    const auto signedHash = static_cast<std::int32_t>(h);
    // Widened before the negation, since the magnitude of -2^31 does not fit in 32 signed bits.
    return signedHash < 0 ? static_cast<std::uint64_t>(-static_cast<std::int64_t>(signedHash))
                          : static_cast<std::uint64_t>(signedHash);
}

std::string base36(std::uint64_t value) {
    constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string text;
    // The body runs once even for 0, which gives "0"; 36 gives "10".
    do {
        text.insert(text.begin(), digits[value % 36]);
        value /= 36;
    } while (value != 0);
    return text;
}

}  // namespace

std::string ClaudeProjectFolder::name(std::string_view path) {
    const std::vector<std::uint16_t> units = utf16Units(path);
    std::string mapped;
    mapped.reserve(std::min(units.size(), longestName));
    for (std::size_t i = 0; i < units.size() && i < longestName; ++i) {
        mapped.push_back(isKeptUnit(units[i]) ? static_cast<char>(units[i]) : '-');
    }
    // Exactly 200 units get no suffix. The hash covers all the units, so long paths that differ
    // only after the cut still get different hashes, barring a collision.
    if (units.size() <= longestName) return mapped;
    return mapped + "-" + base36(pathHash(units));
}

std::optional<std::filesystem::path> ClaudeProjectFolder::home(const std::filesystem::path& folder,
                                                               std::string_view storedName) {
    std::string path = FilePathText::trimmed(folder.string());
    while (true) {
        if (name(path) == storedName) return asFolderPath(path);
        if (path == "/") return std::nullopt;
        const std::size_t slash = path.rfind('/');
        if (slash == std::string::npos) return std::nullopt;
        // "/a" goes on to "/" and not to an empty text, so the root is tried too before the search
        // ends.
        path = slash == 0 ? std::string("/") : path.substr(0, slash);
    }
}

}  // namespace kestrow
