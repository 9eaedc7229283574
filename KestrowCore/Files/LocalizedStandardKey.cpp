/*
 * Encodes a name once, at construction, so that two keys can be ordered by one memcmp. The
 * constructor walks the name in alternating digit and non-digit runs and appends bytes for each.
 * When a run cannot be encoded it sets byText_ and stops with bytes_ incomplete, so compare checks
 * both flags before it reads either byte string.
 */
#include "KestrowCore/Files/LocalizedStandardKey.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Files/LocalizedStandardOrder.h"

#include <cstring>

namespace kestrow {

namespace {

// The largest count of significant digits that fits the two bytes written for it.
constexpr std::size_t longestDigitRun = 0xFFFF;

}  // namespace

LocalizedStandardKey::LocalizedStandardKey(std::string_view name) : name_(name) {
    bytes_.reserve(name.size() + 8);
    std::size_t at = 0;
    while (at < name.size()) {
        const bool digits = text::isAsciiDigit(name[at]);
        std::size_t end = at;
        while (end < name.size() && text::isAsciiDigit(name[end]) == digits) ++end;
        const std::string_view run = name.substr(at, end - at);
        at = end;
        if (digits) {
            const std::size_t first = run.find_first_not_of('0');
            const std::string_view significant = first == std::string_view::npos ? std::string_view() : run.substr(first);
            if (significant.size() > longestDigitRun) {
                byText_ = true;
                return;
            }
            // The count goes before the digits, high byte first, so memcmp ranks the longer number
            // higher: "2" gives '0' 0 1 '2' and "10" gives '0' 0 2 '1' '0', which differ at the
            // third byte.
            bytes_ += '0';
            bytes_ += static_cast<char>(significant.size() >> 8);
            bytes_ += static_cast<char>(significant.size() & 0xFF);
            bytes_ += significant;
        } else {
            const std::string folded = localizedStandardFolded(run);
            // A zero byte inside the run would be taken for its end mark.
            if (folded.empty() || text::isAsciiDigit(folded.front()) || folded.find('\0') != std::string::npos) {
                byText_ = true;
                return;
            }
            bytes_ += folded;
            bytes_ += '\0';
        }
    }
}

int LocalizedStandardKey::compare(const LocalizedStandardKey& other) const {
    if (byText_ || other.byText_) {
        const int order = localizedStandardCompare(name_, other.name_);
        return order < 0 ? -1 : order > 0 ? 1 : 0;
    }
    const std::size_t common = std::min(bytes_.size(), other.bytes_.size());
    const int order = std::memcmp(bytes_.data(), other.bytes_.data(), common);
    if (order != 0) return order < 0 ? -1 : 1;
    return bytes_.size() == other.bytes_.size() ? 0 : bytes_.size() < other.bytes_.size() ? -1 : 1;
}

}  // namespace kestrow
