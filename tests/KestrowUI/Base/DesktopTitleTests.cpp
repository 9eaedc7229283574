/*
 * Runs one table of titles through both desktopTitle and shownText, so the two must agree on each
 * row.
 */
#include "KestrowUI/Base/DesktopTitle.h"
#include "KestrowUI/Base/ShownText.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(DesktopTitle, EveryControlCharacterBecomesASpaceAndTheRestStays) {
    struct Case {
        std::string text;
        QString title;
    };
    // C0, DEL and C1 controls each turn into one space, while direction embeddings, overrides and
    // isolates vanish without one. The explicit length 16 is 4 + 4 + 5 + 3 characters; without it
    // the string would end at its embedded NUL.
    const Case cases[] = {
        {"plain — “quoted” ü 日本", QString::fromUtf8("plain — “quoted” ü 日本")},
        {"a\x1b[31mb\x07", "a [31mb "},
        {std::string("nul\0tab\tline\ncr\r", 16), "nul tab line cr "},
        {"del\x7f", "del "},
        {"c1\u0080\u009b\u009f", "c1   "},
        {"after c1\u00a0kept", QString::fromUtf8("after c1\u00a0kept")},
        // An agent's title that turns around what follows it: the controls go, the order stays.
        {"\u202Egub nigol \u2014 proj", QString::fromUtf8("gub nigol \u2014 proj")},
        {"a\u202Ab\u202Bc\u202Cd\u202De\u2066f\u2067g\u2068h\u2069i", "abcdefghi"},
        {"marks \u200E\u200F stay", QString::fromUtf8("marks \u200E\u200F stay")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(desktopTitle(c.text), c.title) << c.text;
        EXPECT_EQ(shownText(c.text), c.title) << c.text;
    }
}

}  // namespace
}  // namespace kestrow
