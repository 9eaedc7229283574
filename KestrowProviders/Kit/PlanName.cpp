/*
 * Walks the word's code points once, building the name as it goes and giving up at the first one
 * it cannot accept.
 */
#include "KestrowProviders/Kit/PlanName.h"

#include "KestrowBase/Text.h"

#include <utf8proc.h>

namespace kestrow {

namespace {

bool isLetter(char32_t point) {
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(point));
    // The range test rests on utf8proc numbering its letter categories in a row, from LU to LO.
    return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

bool isMark(char32_t point) {
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(point));
    return category >= UTF8PROC_CATEGORY_MN && category <= UTF8PROC_CATEGORY_ME;
}

}  // namespace

std::optional<std::string> planName(std::string_view word) {
    const auto points = text::codePoints(word);
    if (!points || points->empty()) return std::nullopt;
    std::string name;
    bool startsWord = true;
    bool followsLetter = false;
    for (char32_t point : *points) {
        if (point == U'_') {
            // Blanks are not merged: "a__b" gives two between "A" and "B". A mark straight after
            // "_" has no letter to belong to and refuses the word.
            name += ' ';
            startsWord = true;
            followsLetter = false;
        } else if (isLetter(point)) {
            const auto code = static_cast<utf8proc_int32_t>(point);
            text::appendCodePoint(name, static_cast<char32_t>(startsWord ? utf8proc_totitle(code) : utf8proc_tolower(code)));
            startsWord = false;
            followsLetter = true;
        } else if (isMark(point) && followsLetter) {
            text::appendCodePoint(name, point);  // part of the letter before it, as the person reads it
        } else {
            return std::nullopt;
        }
    }
    return name;
}

}  // namespace kestrow
