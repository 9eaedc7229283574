#include "KestrowBase/Text.h"
#include "KestrowBase/Utf8Prefix.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace kestrow::text {

namespace {

constexpr char32_t replacementCharacter = 0xFFFD;
constexpr std::string_view replacementBytes = "\xEF\xBF\xBD";

struct Scalar {
    char32_t value;
    std::size_t length;  // bytes of the input it covers
    bool wellFormed;
};

// Decodes the scalar at `position` (which must be inside the text). An ill-formed sequence
// becomes U+FFFD covering its maximal subpart: the longest start of a well-formed sequence, or
// one byte when not even the first byte can start one.
Scalar decodeScalar(std::string_view text, std::size_t position) {
    const auto byteAt = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byteAt(position);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    int continuations = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {replacementCharacter, 1, false};
    }
    std::size_t length = 1;
    for (int i = 0; i < continuations; ++i) {
        if (position + length >= text.size()) {
            return {replacementCharacter, length, false};
        }
        const unsigned char next = byteAt(position + length);
        if (next < low || next > high) {
            return {replacementCharacter, length, false};
        }
        value = (value << 6) | (next & 0x3F);
        ++length;
        low = 0x80;
        high = 0xBF;
    }
    return {value, length, true};
}

// Where the run of ASCII bytes from `position` ends, eight bytes at a time: most text is ASCII,
// and whole documents pass through here.
std::size_t endOfASCII(std::string_view bytes, std::size_t position) {
    constexpr std::uint64_t highBits = 0x8080808080808080ull;
    while (position + 8 <= bytes.size()) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + position, 8);
        if ((word & highBits) != 0) break;
        position += 8;
    }
    while (position < bytes.size() && static_cast<unsigned char>(bytes[position]) < 0x80) ++position;
    return position;
}

// Calls visit(begin, end, wellFormed) for each extended grapheme cluster, in order, until visit
// answers false. Ill-formed sequences take part in segmentation as U+FFFD.
template <class Visit>
void forEachGrapheme(std::string_view text, Visit&& visit) {
    if (text.empty()) {
        return;
    }
    if (endOfASCII(text, 0) == text.size()) {
        // Between ASCII characters every place is a boundary but the one inside CR LF.
        for (std::size_t begin = 0; begin < text.size();) {
            const std::size_t end = text[begin] == '\r' && begin + 1 < text.size() && text[begin + 1] == '\n'
                                        ? begin + 2
                                        : begin + 1;
            if (!visit(begin, end, true)) {
                return;
            }
            begin = end;
        }
        return;
    }
    Scalar previous = decodeScalar(text, 0);
    std::size_t begin = 0;
    std::size_t position = previous.length;
    bool wellFormed = previous.wellFormed;
    utf8proc_int32_t state = 0;
    while (position < text.size()) {
        const Scalar current = decodeScalar(text, position);
        if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(previous.value),
                                             static_cast<utf8proc_int32_t>(current.value), &state)) {
            if (!visit(begin, position, wellFormed)) {
                return;
            }
            begin = position;
            wellFormed = true;
        }
        wellFormed = wellFormed && current.wellFormed;
        previous = current;
        position += current.length;
    }
    visit(begin, text.size(), wellFormed);
}

bool isWhitespaceOrNewline(char32_t value) {
    if ((value >= 0x09 && value <= 0x0D) || value == 0x85) {
        return true;
    }
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(value))) {
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return true;
        default:
            return false;
    }
}

bool isAllWhitespace(std::string_view text, std::size_t begin, std::size_t end) {
    for (std::size_t position = begin; position < end;) {
        const Scalar scalar = decodeScalar(text, position);
        if (!isWhitespaceOrNewline(scalar.value)) {
            return false;
        }
        position += scalar.length;
    }
    return true;
}

constexpr auto caseFoldOptions =
    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
constexpr auto searchFoldOptions = static_cast<utf8proc_option_t>(
    UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK);

// Runs utf8proc's decompose-normalise-reencode chain (what utf8proc_map does) over a reused
// buffer, so that folding character by character allocates nothing per character.
class Normalizer {
public:
    explicit Normalizer(utf8proc_option_t options) : options_(options), buffer_(64) {}

    // `valid` must be well-formed UTF-8.
    void append(std::string_view valid, std::string& output) {
        const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(valid.data());
        const auto length = static_cast<utf8proc_ssize_t>(valid.size());
        utf8proc_ssize_t count = decompose(bytes, length);
        // Re-encoding works in place and needs one byte beyond the code points.
        if (static_cast<std::size_t>(count) + 1 > buffer_.size()) {
            buffer_.resize(static_cast<std::size_t>(count) + 1);
            count = decompose(bytes, length);
        }
        const utf8proc_ssize_t encoded = utf8proc_reencode(buffer_.data(), count, options_);
        check(encoded);
        output.append(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::size_t>(encoded));
    }

private:
    utf8proc_ssize_t decompose(const utf8proc_uint8_t* bytes, utf8proc_ssize_t length) {
        const utf8proc_ssize_t count = utf8proc_decompose(
            bytes, length, buffer_.data(), static_cast<utf8proc_ssize_t>(buffer_.size()), options_);
        check(count);
        return count;
    }

    static void check(utf8proc_ssize_t result) {
        if (result < 0) {
            throw std::runtime_error(std::string("text: unicode normalisation failed: ") + utf8proc_errmsg(result));
        }
    }

    utf8proc_option_t options_;
    std::vector<utf8proc_int32_t> buffer_;
};

// An ASCII character under the search fold: lower case, and a NUL a space. The full-text index
// ends a text at its first NUL, and the window shows one as a space.
char searchFoldedASCII(char c) { return c == '\0' ? ' ' : asciiLowered(c); }

// Whether a bidirectional control's three bytes begin at `at`: E2 80 AA-AE or E2 81 A6-A9, which
// never occur inside another sequence, so the bytes can be looked at without decoding the rest.
bool isBidirectionalControlAt(std::string_view text, std::size_t at) {
    if (at + 2 >= text.size() || static_cast<unsigned char>(text[at]) != 0xE2) return false;
    const auto second = static_cast<unsigned char>(text[at + 1]);
    const auto third = static_cast<unsigned char>(text[at + 2]);
    const char32_t codePoint = 0x2000 + ((second & 0x3F) << 6) + (third & 0x3F);
    return (second == 0x80 || second == 0x81) && (third & 0xC0) == 0x80 && isBidirectionalControl(codePoint);
}

// Where the first bidirectional control of the text begins; npos when it holds none (nearly
// every text, and any without an E2 byte).
std::size_t firstBidirectionalControl(std::string_view text) {
    std::size_t at = text.find('\xE2');
    while (at != std::string_view::npos && !isBidirectionalControlAt(text, at)) at = text.find('\xE2', at + 1);
    return at;
}

// Search-folds each character of a text on its own onto `folded` and tells
// `noteCharacter(begin, end, foldedBegin, foldedEnd)` which folded bytes the character's bytes
// gave.
template <class Note>
void searchFoldCharacters(std::string_view text, Normalizer& normalizer, std::string& folded, Note&& noteCharacter) {
    forEachGrapheme(text, [&](std::size_t begin, std::size_t end, bool wellFormed) {
        const std::size_t foldedBegin = folded.size();
        const std::string_view character = text.substr(begin, end - begin);
        if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
            // A lone ASCII character only changes case under the search fold; most text is ASCII.
            folded.push_back(searchFoldedASCII(character[0]));
        } else {
            if (wellFormed) {
                normalizer.append(character, folded);
            } else {
                normalizer.append(validUtf8(character), folded);
            }
            std::replace(folded.begin() + static_cast<std::ptrdiff_t>(foldedBegin), folded.end(), '\0', ' ');
        }
        noteCharacter(begin, end, foldedBegin, folded.size());
        return true;
    });
}

// Search-folds each character on its own and tells `noteCharacter(sourceBegin, sourceEnd,
// foldedBegin, foldedEnd)` which folded bytes each character's bytes gave. The window drops
// bidirectional controls before it draws a text, so the fold drops them before it cuts the text
// into characters: what stands on both sides of one joins as drawn (a Hangul lead and vowel make
// one syllable) into one character of the source, the control inside it. A control between two
// characters is a character of its own that folds to nothing.
template <class Note>
std::string searchFoldByCharacter(std::string_view text, Note&& noteCharacter) {
    Normalizer normalizer(searchFoldOptions);
    std::string folded;
    folded.reserve(text.size());
    const std::size_t firstControl = firstBidirectionalControl(text);
    if (firstControl == std::string_view::npos) {
        searchFoldCharacters(text, normalizer, folded, noteCharacter);
        return folded;
    }
    std::string kept(text.substr(0, firstControl));
    std::vector<std::size_t> sourceOfKept(firstControl);  // the source byte of each kept byte
    std::iota(sourceOfKept.begin(), sourceOfKept.end(), std::size_t{0});
    for (std::size_t at = firstControl; at < text.size();) {
        if (isBidirectionalControlAt(text, at)) {
            at += 3;
            continue;
        }
        kept.push_back(text[at]);
        sourceOfKept.push_back(at++);
    }
    std::size_t noted = 0;  // the source bytes told so far
    const auto noteControlsBefore = [&](std::size_t sourceEnd, std::size_t foldedAt) {
        for (; noted < sourceEnd; noted += 3) noteCharacter(noted, noted + 3, foldedAt, foldedAt);
    };
    searchFoldCharacters(kept, normalizer, folded, [&](std::size_t begin, std::size_t end, std::size_t foldedBegin, std::size_t foldedEnd) {
        noteControlsBefore(sourceOfKept[begin], foldedBegin);
        noteCharacter(sourceOfKept[begin], sourceOfKept[end - 1] + 1, foldedBegin, foldedEnd);
        noted = sourceOfKept[end - 1] + 1;
    });
    noteControlsBefore(text.size(), folded.size());
    return folded;
}

}  // namespace

std::string validUtf8(std::string_view bytes) {
    if (isValidUtf8(bytes)) return std::string(bytes);
    std::string result;
    result.reserve(bytes.size());
    for (std::size_t position = 0; position < bytes.size();) {
        const Scalar scalar = decodeScalar(bytes, position);
        if (scalar.wellFormed) {
            result.append(bytes.substr(position, scalar.length));
        } else {
            result.append(replacementBytes);
        }
        position += scalar.length;
    }
    return result;
}

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t position = endOfASCII(bytes, 0); position < bytes.size(); position = endOfASCII(bytes, position)) {
        const Scalar scalar = decodeScalar(bytes, position);
        if (!scalar.wellFormed) {
            return false;
        }
        position += scalar.length;
    }
    return true;
}

std::optional<std::vector<char32_t>> codePoints(std::string_view text) {
    std::vector<char32_t> points;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t at = 0;
    while (at < size) {
        utf8proc_int32_t point = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + at, size - at, &point);
        if (length <= 0) return std::nullopt;
        points.push_back(static_cast<char32_t>(point));
        at += length;
    }
    return points;
}

void appendCodePoint(std::string& text, char32_t codePoint) {
    const auto point = static_cast<utf8proc_int32_t>(codePoint);
    utf8proc_uint8_t buffer[4];
    const utf8proc_ssize_t length = utf8proc_codepoint_valid(point) ? utf8proc_encode_char(point, buffer)
                                                                    : utf8proc_encode_char(0xFFFD, buffer);
    text.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> boundaries;
    forEachGrapheme(text, [&](std::size_t begin, std::size_t, bool) {
        boundaries.push_back(begin);
        return true;
    });
    boundaries.push_back(text.size());
    return boundaries;
}

std::size_t graphemeCount(std::string_view text) {
    std::size_t count = 0;
    forEachGrapheme(text, [&](std::size_t, std::size_t, bool) {
        ++count;
        return true;
    });
    return count;
}

std::string graphemePrefix(std::string_view text, std::size_t count) {
    // Every character takes a byte at least, so a text of no more bytes than `count` is whole.
    if (text.size() <= count) return std::string(text);
    std::size_t seen = 0;
    std::size_t cut = text.size();
    forEachGrapheme(text, [&](std::size_t begin, std::size_t, bool) {
        if (seen == count) {
            cut = begin;
            return false;
        }
        ++seen;
        return true;
    });
    return std::string(text.substr(0, cut));
}

std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t cut = limit;
    // Back to the lead byte of the sequence the cut falls in.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return text.substr(0, cut);
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string result;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (index > 0) result += separator;
        result += pieces[index];
    }
    return result;
}

std::string trimmed(std::string_view text) {
    // Most texts begin and end in a visible ASCII character: nothing to trim, no walk.
    const auto visibleAscii = [](char character) {
        const auto byte = static_cast<unsigned char>(character);
        return byte < 0x80 && byte != ' ' && (byte < 0x09 || byte > 0x0D);
    };
    if (!text.empty() && visibleAscii(text.front()) && visibleAscii(text.back())) return std::string(text);
    std::size_t keptBegin = text.size();
    std::size_t keptEnd = 0;
    forEachGrapheme(text, [&](std::size_t begin, std::size_t end, bool) {
        if (!isAllWhitespace(text, begin, end)) {
            keptBegin = std::min(keptBegin, begin);
            keptEnd = end;
        }
        return true;
    });
    if (keptBegin >= keptEnd) {
        return {};
    }
    return std::string(text.substr(keptBegin, keptEnd - keptBegin));
}

namespace {

bool isBlank(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool isBlankAt(std::string_view text, std::size_t at, std::size_t& length) {
    const Scalar scalar = decodeScalar(text, at);
    length = scalar.length;
    return scalar.wellFormed && isBlank(scalar.value);
}

}  // namespace

std::string_view trimmedBlanks(std::string_view text) {
    std::size_t begin = 0;
    for (std::size_t length = 0; begin < text.size() && isBlankAt(text, begin, length);) begin += length;
    std::size_t end = begin;
    for (std::size_t at = begin, length = 0; at < text.size(); at += length) {
        if (!isBlankAt(text, at, length)) end = at + length;
    }
    return text.substr(begin, end - begin);
}

std::string caseFolded(std::string_view text) {
    Normalizer normalizer(caseFoldOptions);
    std::string folded;
    if (isValidUtf8(text)) {
        normalizer.append(text, folded);
    } else {
        normalizer.append(validUtf8(text), folded);
    }
    return folded;
}

namespace {

// ASCII without CR (which begins the one ASCII character of two bytes, CR LF) is a character a
// byte, and folds to itself in lower case: the most common prompt takes no segmentation.
bool isCharacterPerByte(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; });
}

}  // namespace

std::string searchFolded(std::string_view text) {
    if (isCharacterPerByte(text)) {
        std::string folded(text);
        for (char& c : folded) c = searchFoldedASCII(c);
        return folded;
    }
    return searchFoldByCharacter(text, [](std::size_t, std::size_t, std::size_t, std::size_t) {});
}

FoldedText searchFoldedWithSources(std::string_view text) {
    FoldedText result;
    // An excerpt of every search hit is most often such a text.
    if (isCharacterPerByte(text)) {
        result.text.resize(text.size());
        result.sourceBoundaries.resize(text.size() + 1);
        result.sourceCharacterOfByte.resize(text.size());
        for (std::size_t index = 0; index < text.size(); ++index) {
            const char c = text[index];
            result.text[index] = searchFoldedASCII(c);
            result.sourceBoundaries[index] = index;
            result.sourceCharacterOfByte[index] = index;
        }
        result.sourceBoundaries[text.size()] = text.size();
        return result;
    }
    result.sourceCharacterOfByte.reserve(text.size());
    result.text = searchFoldByCharacter(text, [&](std::size_t sourceBegin, std::size_t, std::size_t foldedBegin, std::size_t foldedEnd) {
        result.sourceCharacterOfByte.insert(result.sourceCharacterOfByte.end(), foldedEnd - foldedBegin,
                                            result.sourceBoundaries.size());
        result.sourceBoundaries.push_back(sourceBegin);
    });
    result.sourceBoundaries.push_back(text.size());
    return result;
}

std::pair<std::size_t, std::size_t> FoldedText::sourceCharacters(std::size_t foldedBegin,
                                                                 std::size_t foldedEnd) const {
    foldedEnd = std::min(foldedEnd, text.size());
    foldedBegin = std::min(foldedBegin, foldedEnd);
    if (foldedBegin == foldedEnd) {
        const std::size_t at =
            foldedBegin < text.size() ? sourceCharacterOfByte[foldedBegin] : sourceBoundaries.size() - 1;
        return {at, at};
    }
    return {sourceCharacterOfByte[foldedBegin], sourceCharacterOfByte[foldedEnd - 1] + 1};
}

std::pair<std::size_t, std::size_t> FoldedText::sourceBytes(std::size_t foldedBegin, std::size_t foldedEnd) const {
    const auto [first, last] = sourceCharacters(foldedBegin, foldedEnd);
    return {sourceBoundaries[first], sourceBoundaries[last]};
}

bool isAscii(std::string_view text) { return endOfASCII(text, 0) == text.size(); }

std::string canonicalComposed(std::string_view text) {
    if (isAscii(text) || !isValidUtf8(text)) {
        return std::string(text);
    }
    Normalizer normalizer(static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    std::string composed;
    normalizer.append(text, composed);
    return composed;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    if ((isAscii(a) && isAscii(b)) || !isValidUtf8(a) || !isValidUtf8(b)) {
        return false;
    }
    return canonicalComposed(a) == canonicalComposed(b);
}

std::optional<std::size_t> canonicalPrefixLength(std::string_view text, std::string_view prefix) {
    if (prefix.empty()) {
        return 0;
    }
    if (isAscii(text) && isAscii(prefix)) {
        // Among ASCII characters only CR LF is one character of two scalars.
        if (!text.starts_with(prefix)) {
            return std::nullopt;
        }
        if (prefix.back() == '\r' && text.size() > prefix.size() && text[prefix.size()] == '\n') {
            return std::nullopt;
        }
        return prefix.size();
    }
    const std::size_t count = graphemeCount(prefix);
    const std::vector<std::size_t> boundaries = graphemeBoundaries(text);
    if (boundaries.size() - 1 < count) {
        return std::nullopt;
    }
    const std::size_t length = boundaries[count];
    if (!canonicallyEqual(text.substr(0, length), prefix)) {
        return std::nullopt;
    }
    return length;
}

bool hasCanonicalPrefix(std::string_view text, std::string_view prefix) {
    return canonicalPrefixLength(text, prefix).has_value();
}

bool hasCanonicalSuffix(std::string_view text, std::string_view suffix) {
    if (suffix.empty()) {
        return true;
    }
    if (isAscii(text) && isAscii(suffix)) {
        if (!text.ends_with(suffix)) {
            return false;
        }
        const std::size_t start = text.size() - suffix.size();
        return !(suffix.front() == '\n' && start > 0 && text[start - 1] == '\r');
    }
    const std::size_t count = graphemeCount(suffix);
    const std::vector<std::size_t> boundaries = graphemeBoundaries(text);
    const std::size_t characters = boundaries.size() - 1;
    if (characters < count) {
        return false;
    }
    return canonicallyEqual(text.substr(boundaries[characters - count]), suffix);
}

std::string lowercased(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t position = 0; position < text.size();) {
        const Scalar scalar = decodeScalar(text, position);
        if (scalar.value < 0x80) {
            const char c = text[position];
            result.push_back(asciiLowered(c));
        } else if (!scalar.wellFormed) {
            result.append(text.substr(position, scalar.length));
        } else {
            const utf8proc_int32_t lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(scalar.value));
            utf8proc_uint8_t encoded[4];
            const utf8proc_ssize_t size = utf8proc_encode_char(lower, encoded);
            result.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(size));
        }
        position += scalar.length;
    }
    return result;
}

std::string withoutBidirectionalControls(std::string_view text) {
    std::string kept(text);
    dropBidirectionalControls(kept);
    return kept;
}

void dropBidirectionalControls(std::string& text) {
    std::size_t at = firstBidirectionalControl(text);
    if (at == std::string::npos) return;
    std::size_t kept = at;
    while (at < text.size()) {
        if (isBidirectionalControlAt(text, at)) {
            at += 3;
            continue;
        }
        text[kept++] = text[at++];
    }
    text.resize(kept);
}

}  // namespace kestrow::text
