#include "KestrowCore/Files/LocalizedStandardKey.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Files/LocalizedStandardOrder.h"

namespace kestrow {

namespace {

std::string_view significant(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

int sign(int value) {
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

}  // namespace

LocalizedStandardKey::LocalizedStandardKey(std::string_view name) {
    std::size_t at = 0;
    while (at < name.size()) {
        const bool digits = text::isAsciiDigit(name[at]);
        std::size_t end = at;
        while (end < name.size() && text::isAsciiDigit(name[end]) == digits) ++end;
        const std::string_view run = name.substr(at, end - at);
        runs_.push_back(Run{digits, digits ? std::string(run) : localizedStandardFolded(run)});
        at = end;
    }
}

int LocalizedStandardKey::compare(const LocalizedStandardKey& other) const {
    const std::size_t common = std::min(runs_.size(), other.runs_.size());
    for (std::size_t index = 0; index < common; ++index) {
        const Run& x = runs_[index];
        const Run& y = other.runs_[index];
        int order = 0;
        if (x.isDigits && y.isDigits) {
            const std::string_view a = significant(x.folded), b = significant(y.folded);
            order = a.size() != b.size() ? (a.size() < b.size() ? -1 : 1) : sign(a.compare(b));
        } else {
            order = sign(x.folded.compare(y.folded));
        }
        if (order != 0) return order;
    }
    if (runs_.size() != other.runs_.size()) return runs_.size() < other.runs_.size() ? -1 : 1;
    return 0;
}

}  // namespace kestrow
