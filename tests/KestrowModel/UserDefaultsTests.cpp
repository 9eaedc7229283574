/*
 * Checks that stored values keep their type: a getter answers for a value of its own type and
 * reports any other as missing instead of converting it. A list of texts is held to the same rule
 * for each element. The last test follows one key through being replaced and removed.
 */
#include "KestrowModel/UserDefaults.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrow {
namespace {

// Which getters answer for a stored value: exactly the one of its own type.
struct Answers {
    // All start as false, so a case names just the getter that should answer, and the others are
    // checked for silence.
    bool boolean = false, integer = false, real = false, text = false, bytes = false, list = false, table = false;
};

Answers answersFor(const UserDefaults& defaults) {
    // The values are matched to the fields by position. All are bool, so a swapped pair would
    // compile and blame the wrong getter.
    return Answers{defaults.boolean("k").has_value(), defaults.integer("k").has_value(),
                   defaults.real("k").has_value(),    defaults.text("k").has_value(),
                   defaults.bytes("k").has_value(),   defaults.list("k").has_value(),
                   defaults.table("k").has_value()};
}

TEST(UserDefaultsTest, AValueReadAsAnotherTypeIsMissing) {
    struct Case {
        const char* what;
        DefaultsValue value;
        Answers answers;
    };
    // C++ converts a text literal, being a pointer, to bool more readily than to std::string, so
    // "on" could easily end up stored as true. In the same way 2.0 must stay a real number
    // although it is whole.
    const Case cases[] = {
        {"bool", true, {.boolean = true}},
        {"int literal", 7, {.integer = true}},
        {"real", 2.0, {.real = true}},
        {"text literal", "on", {.text = true}},
        {"text", std::string("on"), {.text = true}},
        {"bytes", Bytes{1, 2}, {.bytes = true}},
        {"list", DefaultsValue::List{"a", 1}, {.list = true}},
        {"table", DefaultsValue::Table{{"a", 1}}, {.table = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InMemoryUserDefaults defaults;
        defaults.set("k", c.value);
        Answers answers = answersFor(defaults);
        EXPECT_EQ(answers.boolean, c.answers.boolean);
        EXPECT_EQ(answers.integer, c.answers.integer);
        EXPECT_EQ(answers.real, c.answers.real);
        EXPECT_EQ(answers.text, c.answers.text);
        EXPECT_EQ(answers.bytes, c.answers.bytes);
        EXPECT_EQ(answers.list, c.answers.list);
        EXPECT_EQ(answers.table, c.answers.table);
        EXPECT_EQ(defaults.value("k"), c.value);
    }
}

TEST(UserDefaultsTest, TextListsNeedTextsThroughout) {
    InMemoryUserDefaults defaults;
    defaults.set("dismissed", DefaultsValue::List{"a@1", "b@2"});
    // One element of another type makes the whole list missing; the 2 is neither dropped nor
    // turned into "2".
    defaults.set("mixed", DefaultsValue::List{"a@1", 2});
    EXPECT_EQ(defaults.textList("dismissed"), (std::vector<std::string>{"a@1", "b@2"}));
    EXPECT_FALSE(defaults.textList("mixed"));
    EXPECT_FALSE(defaults.textList("absent"));
}

TEST(UserDefaultsTest, SetReplacesAndRemoveForgets) {
    InMemoryUserDefaults defaults(DefaultsValue::Table{{"ShowHiddenFiles", true}});
    EXPECT_EQ(defaults.boolean("ShowHiddenFiles"), true);
    defaults.set("ShowHiddenFiles", false);
    // Compares the optional itself with false, so a missing value would fail here: a stored false
    // is an answer.
    EXPECT_EQ(defaults.boolean("ShowHiddenFiles"), false);
    defaults.remove("ShowHiddenFiles");
    // Removing a key that was not set has to pass quietly.
    defaults.remove("never set");
    EXPECT_FALSE(defaults.value("ShowHiddenFiles"));
}

}  // namespace
}  // namespace kestrow
