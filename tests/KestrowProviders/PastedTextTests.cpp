#include "KestrowModel/PromptRules.h"
#include "KestrowProviders/ClaudeCode/PastedText.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(PastedTextTest, PlaceholdersWithAPasteAreReplacedAndOthersStayAsWritten) {
    const std::map<std::int64_t, std::string> pastes{{1, "ONE"}, {2, "[Pasted text #1]"}, {4, ""}};
    const std::pair<const char*, const char*> cases[] = {
        {"see [Pasted text #1 +12 lines] and [Pasted text #3]", "see ONE and [Pasted text #3]"},
        {"[Pasted text #2]", "[Pasted text #1]"},
        {"a[Pasted text #4]b", "ab"},
        {"[Pasted text #99999999999999999999]", "[Pasted text #99999999999999999999]"},
        {"[Pasted text #] [pasted text #1] [Pasted text #1", "[Pasted text #] [pasted text #1] [Pasted text #1"},
        {"[Pasted text #x [Pasted text #1]", "[Pasted text #x ONE"},
        {"no placeholder", "no placeholder"},
    };
    for (const auto& [text, expanded] : cases) EXPECT_EQ(QueryRules::expandingPastes(text, pastes), expanded) << text;
    EXPECT_EQ(QueryRules::expandingPastes("[Pasted text #1]", {}), "[Pasted text #1]");
}

TEST(PromptRulesTest, BlankTextsAndTheAgentsOwnNotesAreNoPrompts) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {" \t\r\n", true},
        {"\xC2\xA0\xE2\x80\x83", true},  // no-break and em spaces
        {"  <local-command-stdout>ok</local-command-stdout>", true},
        {"<system-reminder>x</system-reminder>", true},
        {"[Request interrupted by user for tool use]", true},
        {"\xC2\xA0<task-notification>", true},
        {"Fix the login bug", false},
        {"/clear", false},
        {"<command-name>/clear</command-name>", false},
        {" \xCC\x81", false},  // a space carrying a combining mark is a character of its own
        {"look at <system-reminder>", false},
    };
    for (const auto& [text, excluded] : cases) EXPECT_EQ(PromptRules::isExcluded(text), excluded) << text;
}

}  // namespace
}  // namespace kestrow
