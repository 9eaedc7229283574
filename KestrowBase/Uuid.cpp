/*
 * Makes, reads and prints 128-bit identifiers held as 16 bytes. Random ones take kernel bytes and
 * then overwrite the version and variant bits. Parsing and printing both go through the bytes in
 * order, high nibble first, so text that parses prints back the same apart from letter case.
 */
#include "KestrowBase/Uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kestrow {

namespace {

constexpr std::array<std::size_t, 4> hyphenPositions = {8, 13, 18, 23};
constexpr std::size_t textLength = 36;

void fillRandom(std::uint8_t* buffer, std::size_t length) {
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked, or be interrupted by a signal, so the loop asks
    // for the rest until the buffer is full.
    while (filled < length) {
        const ssize_t got = getrandom(buffer + filled, length - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "uuid: getrandom failed");
        }
        filled += static_cast<std::size_t>(got);
    }
}

int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

bool isHyphenPosition(std::size_t index) {
    for (std::size_t position : hyphenPositions) {
        if (position == index) return true;
    }
    return false;
}

std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
    std::string text;
    text.reserve(textLength);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Byte 4 comes after 8 digits, so its hyphen lands at index 8; byte 6 follows 4 more
        // digits and puts one at 13, in step with hyphenPositions.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> bytes{};
    fillRandom(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != textLength) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    std::size_t nibble = 0;
    for (std::size_t index = 0; index < text.size(); ++index) {
        if (isHyphenPosition(index)) {
            if (text[index] != '-') return std::nullopt;
            continue;
        }
        const int value = hexValue(text[index]);
        if (value < 0) return std::nullopt;
        std::uint8_t& byte = bytes[nibble / 2];
        // An even nibble sets the high half, the odd one after it fills the low half: "4B" gives
        // 0x40, then 0x4B. The length and hyphen checks leave 32 digits, so nibble / 2 stays below
        // 16.
        byte = static_cast<std::uint8_t>(nibble % 2 == 0 ? value << 4 : byte | value);
        ++nibble;
    }
    return Uuid(bytes);
}

std::string Uuid::text() const {
    return format(bytes_, "0123456789ABCDEF");
}

std::string Uuid::lowercaseText() const {
    return format(bytes_, "0123456789abcdef");
}

}  // namespace kestrow

std::size_t std::hash<kestrow::Uuid>::operator()(const kestrow::Uuid& uuid) const noexcept {
    // The bytes are random already (or at least well spread); folding the two halves suffices.
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    std::memcpy(&high, uuid.bytes().data(), sizeof high);
    std::memcpy(&low, uuid.bytes().data() + sizeof high, sizeof low);
    // A plain xor would hash every identifier with two equal halves to 0; multiplying one half
    // first avoids that.
    return static_cast<std::size_t>(high ^ (low * 0x9E3779B97F4A7C15ull));
}
