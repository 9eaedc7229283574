/*
 * Checks that two ways of ordering names agree: a direct comparison of two strings, and a key
 * built from each name and compared later. A table of worked pairs fixes what the direct
 * comparison answers. Two lists of names are then run pairwise, each name against the whole list
 * and so against itself too, first beside plain comparison of the folded text and then beside the
 * keys.
 */
#include "KestrowCore/Files/LocalizedStandardKey.h"
#include "KestrowCore/Files/LocalizedStandardOrder.h"

#include "KestrowBase/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

// Reduces a result to -1, 0 or 1. std::string::compare promises only the sign of its answer, so
// raw values could not be matched with ==.
int sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

TEST(LocalizedStandardOrderTests, NamesCompareByFoldedRunsAndNumbersByValue) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Digit runs count as numbers: 2 is below 10 although "1" sorts before "2" as text, and 010
    // equals 10. The accented rows cover case folding and a letter written composed or as "e" plus
    // a combining mark.
    const Case cases[] = {
        {"item2", "item10", -1},
        {"item010", "item10", 0},
        {"README", "readme", 0},
        {"Apple", "banana", -1},
        {"abc", "abcd", -1},
        {"", "a", -1},
        // Folding before comparing: "B" is "b", which comes after "_".
        {"B", "_", 1},
        {"a_b", "A-b", 1},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", 0},
        {"e\xcc\x81", "\xc3\xa9", 0},
        {"zebra", "\xc3\xa9t\xc3\xa9", -1},
        {"Z", "\xc3\xa0", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(sign(localizedStandardCompare(c.a, c.b)), c.order);
        // The swapped call must give the opposite sign, or a sort using the comparison could
        // contradict itself.
        EXPECT_EQ(sign(localizedStandardCompare(c.b, c.a)), -c.order);
    }
    // "R" (0x52) precedes "r" (0x72), so the tie is broken the same way each time.
    EXPECT_TRUE(localizedStandardLess("README", "readme")) << "names it calls equal go in plain text order";
}

// Names of ASCII without digits compare as their case-folded text does: the comparison that
// skips folding ASCII agrees with folding.
TEST(LocalizedStandardOrderTests, ASCIINamesCompareAsTheirFoldedText) {
    const std::vector<std::string> names{"a",   "A",   "Z",    "z",   "_",    "[",     "@",  "`",   "{",
                                         "~",   "Ab",  "aB",   "a b", "a\tb", "a-b",   "AB_", "ab",  "abc",
                                         ".hidden", "Makefile", "makefile.am", "\x01"};
    for (const std::string& a : names) {
        for (const std::string& b : names) {
            const int folded = sign(text::caseFolded(a).compare(text::caseFolded(b)));
            EXPECT_EQ(sign(localizedStandardCompare(a, b)), folded) << a << " / " << b;
        }
    }
}

// A key, folded once, orders names exactly as the comparison of the names does.
TEST(LocalizedStandardOrderTests, KeysOrderNamesAsTheirComparisonDoes) {
    // Some literals are split, as in "\xa9" "1", because a hex escape would otherwise swallow the
    // following digit or letter.
    const std::vector<std::string> names{"",        "a",       "A",          "item2",     "item10",   "item010",
                                         "Item10b", "item10a", "10",         "010",       "9",        "-9",
                                         "_1",      "a1b2",    "a01b02",     "a1b",       "B",        "_",
                                         "\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", "e\xcc\x81", "\xc3\xa9" "1",
                                         "z9\xc3\xa0", "Z09\xc3\x80", "\xff\xfe", "file.txt", "File-2.TXT",
                                         // Runs that may fold to a leading digit or to nothing.
                                         "\xef\xbc\x91x", "1x", "12", "a\xc2\xad" "b", "\xc2\xad", "a\xc2\xad" "1"};
    for (const std::string& a : names) {
        for (const std::string& b : names) {
            // The key's result is matched without sign(), so it has to be exactly -1, 0 or 1.
            EXPECT_EQ(LocalizedStandardKey(a).compare(LocalizedStandardKey(b)), sign(localizedStandardCompare(a, b)))
                << a << " / " << b;
        }
    }
}

}  // namespace
}  // namespace kestrow
