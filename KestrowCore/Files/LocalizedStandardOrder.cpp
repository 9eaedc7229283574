#include "KestrowCore/Files/LocalizedStandardOrder.h"

#include "KestrowBase/Text.h"

#include <string>

namespace kestrow {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

std::string_view runAt(std::string_view text, std::size_t position) {
    const bool digits = isDigit(text[position]);
    std::size_t end = position;
    while (end < text.size() && isDigit(text[end]) == digits) {
        ++end;
    }
    return text.substr(position, end - position);
}

int compareNumbers(std::string_view a, std::string_view b) {
    const auto significant = [](std::string_view digits) {
        const std::size_t first = digits.find_first_not_of('0');
        return first == std::string_view::npos ? std::string_view() : digits.substr(first);
    };
    const std::string_view x = significant(a);
    const std::string_view y = significant(b);
    if (x.size() != y.size()) {
        return x.size() < y.size() ? -1 : 1;
    }
    const int byValue = x.compare(y);
    return byValue < 0 ? -1 : byValue > 0 ? 1 : 0;
}

}  // namespace

int localizedStandardCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const std::string_view x = runAt(a, i);
        const std::string_view y = runAt(b, j);
        int order = 0;
        if (isDigit(x.front()) && isDigit(y.front())) {
            order = compareNumbers(x, y);
        } else {
            const int folded = text::caseFolded(x).compare(text::caseFolded(y));
            order = folded < 0 ? -1 : folded > 0 ? 1 : 0;
        }
        if (order != 0) {
            return order;
        }
        i += x.size();
        j += y.size();
    }
    if (i < a.size()) {
        return 1;
    }
    if (j < b.size()) {
        return -1;
    }
    return 0;
}

bool localizedStandardLess(std::string_view a, std::string_view b) {
    const int order = localizedStandardCompare(a, b);
    return order != 0 ? order < 0 : a < b;
}

}  // namespace kestrow
