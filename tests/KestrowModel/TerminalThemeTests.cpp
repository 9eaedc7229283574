/*
 * Checks that a terminal theme survives being written as JSON and read back, and that malformed
 * themes and theme choices fail with JsonError, so one handler for that type covers all these
 * cases.
 */
#include "KestrowModel/TerminalTheme.h"
#include "KestrowModel/ThemeLibrary.h"

#include "KestrowBase/Json.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrow {
namespace {

TEST(TerminalThemeTests, AThemeReadsBackAndEveryMalformedOneFailsWithAJsonError) {
    // One optional colour is set and the other left out, so the round trip covers both states.
    const TerminalTheme theme{.id = ThemeID{"user.dusk"},
                              .name = "Dusk",
                              .background = {1, 2, 3},
                              .foreground = {250, 251, 252},
                              .cursor = ThemeColor{9, 9, 9},
                              .selectionColor = std::nullopt,
                              .ansi = std::vector<ThemeColor>(16, ThemeColor{4, 5, 6})};
    EXPECT_EQ(Json(theme).get<TerminalTheme>(), theme);

    const std::string colour = R"({"red":1,"green":2,"blue":3})";
    // Wraps the members under test in an otherwise complete theme. They must bring their own
    // leading comma; with none given, the theme has no "ansi" list.
    auto themeWith = [&](const std::string& members) {
        return R"({"id":"t","name":"T","background":)" + colour + R"(,"foreground":)" + colour + members + "}";
    };
    struct Case {
        const char* what;
        std::string text;
    };
    const Case malformed[] = {
        {"a channel past 255", themeWith(R"(,"ansi":[{"red":256,"green":0,"blue":0}])")},
        {"a channel that is not whole", themeWith(R"(,"ansi":[{"red":1.5,"green":0,"blue":0}])")},
        {"a colour that is no object", themeWith(R"(,"ansi":["red"])")},
        {"no colour list", themeWith("")},
        {"a cursor that is no colour", themeWith(R"(,"ansi":[],"cursor":7)")},
        {"an id that is no text", R"({"id":1,"name":"T","background":)" + colour + R"(,"foreground":)" + colour +
                                      R"(,"ansi":[]})"},
    };
    for (const Case& c : malformed) {
        SCOPED_TRACE(c.what);
        // Each text is valid JSON, so the error has to come from reading the theme and not from
        // the parser. A channel of 1.5 must fail as well, not be cut to 1.
        EXPECT_THROW(Json::parse(c.text).get<TerminalTheme>(), json::JsonError);
    }
    for (const char* choice : {R"({"system":{"dark":"d"}})", R"({"fixed":{"_0":3}})", R"({"a":1,"b":2})", "[]"}) {
        SCOPED_TRACE(choice);
        EXPECT_THROW(Json::parse(choice).get<ThemeChoice>(), json::JsonError);
    }
}

}  // namespace
}  // namespace kestrow
