/*
 * Checks which names a new folder may have and which reason is given when a name breaks several
 * rules at once. A table sends names through ConsoleFolderName::refusal and compares only the kind
 * of refusal, and the sentence shown to the user is checked once at the end.
 */
#include "KestrowCore/Console/ConsoleFolderName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow {
namespace {

std::string times(std::size_t count, const std::string& character) {
    std::string text;
    for (std::size_t index = 0; index < count; ++index) text += character;
    return text;
}

TEST(ConsoleFolderName, NamesAreRefusedByTheFirstRuleThatHolds) {
    using Kind = ConsoleFolderName::Refusal::Kind;
    struct Case {
        std::string name;
        std::optional<Kind> refusal;
    };
    // The order of the rules shows where a name breaks more than one: "../x" is refused for its
    // slash, not its leading dot, and the last name, which also has a dot, a slash and 73
    // characters, for its control character.
    std::vector<Case> cases = {
        {times(64, "a"), std::nullopt},
        {times(64, "é"), std::nullopt},
        {times(64, "e\u0301"), std::nullopt},
        {times(64, "👩‍💻"), std::nullopt},
        {"my.env", std::nullopt},
        {times(65, "a"), Kind::tooLong},
        {"", Kind::empty},
        {" \t\u3000", Kind::empty},
        {"a/b", Kind::slash},
        {"../x", Kind::slash},
        {".env", Kind::leadingDot},
        {"..", Kind::leadingDot},
        {"a\tb", Kind::controlCharacter},
        {"a\u2028b", Kind::controlCharacter},
        {"a\u0085b", Kind::controlCharacter},
        {"a\x7f", Kind::controlCharacter},
        {"a\xff", Kind::controlCharacter},
        {".\n/" + times(70, "a"), Kind::controlCharacter},
    };
    for (const Case& testCase : cases) {
        std::optional<ConsoleFolderName::Refusal> refusal = ConsoleFolderName::refusal(testCase.name);
        EXPECT_EQ(refusal ? std::optional(refusal->kind) : std::nullopt, testCase.refusal) << "«" << testCase.name << "»";
    }
    EXPECT_EQ(ConsoleFolderName::refusal(times(65, "a"))->reply(),
              "That name is 65 characters long. A new folder's name can be up to 64.");
}

}  // namespace
}  // namespace kestrow
