/*
 * Orders two names by walking both in step, one run of digits or of other characters at a time,
 * until a pair of runs differs. Two digit runs go to compareNumbers and any other pair to
 * compareFolded. localizedStandardLess settles the ties this leaves, and localizedStandardFolded
 * offers the same folding to code that builds keys.
 */
#include "KestrowCore/Files/LocalizedStandardOrder.h"

#include "KestrowBase/Text.h"

#include <algorithm>
#include <string>

namespace kestrow {

namespace {

// `position` must lie inside the text, since the character there decides which kind of run is
// taken.
std::string_view runAt(std::string_view text, std::size_t position) {
    const bool digits = text::isAsciiDigit(text[position]);
    std::size_t end = position;
    while (end < text.size() && text::isAsciiDigit(text[end]) == digits) {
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
    // Without leading zeros the longer number is the larger, so nothing is converted to an integer
    // and no length of run can overflow: "007" against "42" compares lengths 1 and 2.
    if (x.size() != y.size()) {
        return x.size() < y.size() ? -1 : 1;
    }
    const int byValue = x.compare(y);
    return byValue < 0 ? -1 : byValue > 0 ? 1 : 0;
}

// Case folding of ASCII is lower-casing A to Z and nothing else, so two ASCII runs (nearly every
// file name) compare without folding either into a new string: a sort of 10,000 names compares
// each some fourteen times.
int compareFolded(std::string_view x, std::string_view y) {
    if (text::isAscii(x) && text::isAscii(y)) {
        const std::size_t common = std::min(x.size(), y.size());
        for (std::size_t k = 0; k < common; ++k) {
            const char a = text::asciiLowered(x[k]), b = text::asciiLowered(y[k]);
            if (a != b) return static_cast<unsigned char>(a) < static_cast<unsigned char>(b) ? -1 : 1;
        }
        return x.size() == y.size() ? 0 : x.size() < y.size() ? -1 : 1;
    }
    const int folded = text::caseFolded(x).compare(text::caseFolded(y));
    return folded < 0 ? -1 : folded > 0 ? 1 : 0;
}

}  // namespace

std::string localizedStandardFolded(std::string_view run) {
    if (!text::isAscii(run)) return text::caseFolded(run);
    std::string folded(run);
    for (char& c : folded) c = text::asciiLowered(c);
    return folded;
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const std::string_view x = runAt(a, i);
        const std::string_view y = runAt(b, j);
        int order = 0;
        if (text::isAsciiDigit(x.front()) && text::isAsciiDigit(y.front())) {
            order = compareNumbers(x, y);
        } else {
            order = compareFolded(x, y);
        }
        if (order != 0) {
            return order;
        }
        // Equal runs can differ in length, as "007" and "7" do, so each side advances by its own.
        i += x.size();
        j += y.size();
    }
    // One name has run out with the shared runs equal; the name with runs left comes after, so "a"
    // precedes "a1".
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
    // "File" and "file" compare as 0, then byte order puts "File" first, since 'F' is 0x46 and 'f'
    // is 0x66.
    return order != 0 ? order < 0 : a < b;
}

}  // namespace kestrow
