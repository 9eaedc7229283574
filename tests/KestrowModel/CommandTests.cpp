/*
 * Checks the environment a Command gives its program, the texts a CommandResult makes of raw
 * output bytes, and when two Commands are equal. The inherited environment is handed in as an
 * argument, so the results do not depend on the one the tests run in.
 */
#include "KestrowModel/Command.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(CommandTests, EffectiveEnvironmentLaysTheCommandsVariablesOverTheInheritedOnes) {
    const Command::Environment inherited{{"PATH", "/usr/bin"}, {"TMUX", "/tmp/tmux-0/default,1,0"}};
    struct Case {
        const char* name;
        bool inherits;
        Command::Environment own;
        Command::Environment expected;
    };
    const Case cases[] = {
        {"not inheriting with no variables gives no variables at all", false, {}, {}},
        {"not inheriting gives the command's variables alone", false, {{"LANG", "C"}}, {{"LANG", "C"}}},
        {"inheriting with no variables gives the inherited ones", true, {}, inherited},
        {"an empty value wins over the inherited one",
         true,
         {{"TMUX", ""}},
         {{"PATH", "/usr/bin"}, {"TMUX", ""}}},
        {"new variables join the inherited ones",
         true,
         {{"LANG", "C"}},
         {{"LANG", "C"}, {"PATH", "/usr/bin"}, {"TMUX", "/tmp/tmux-0/default,1,0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Command command{.executable = "/bin/true", .environment = c.own, .inheritsEnvironment = c.inherits};
        EXPECT_EQ(command.effectiveEnvironment(inherited), c.expected);
    }
}

TEST(CommandTests, ResultTextsDecodeEachStreamAndMarkInvalidBytes) {
    // The byte ff never occurs in UTF-8, so it becomes U+FFFD, the bytes ef bf bd, and the newline
    // after it survives. The pair c3 a9 is a valid "é" and passes unchanged.
    CommandResult result{.output = bytesOf("branch: main\xff\n"), .errorOutput = bytesOf("fatal: caf\xc3\xa9")};
    EXPECT_EQ(result.outputText(), "branch: main\xef\xbf\xbd\n");
    EXPECT_EQ(result.errorText(), "fatal: caf\xc3\xa9");
}

TEST(CommandTests, CommandsWithDifferentPaceObjectsDiffer) {
    auto pace = std::make_shared<OutputPace>(1000.0, 0);
    Command first{.executable = "/usr/bin/ssh", .outputPace = pace};
    Command same = first;
    Command other = first;
    // The new pace is built from the same arguments, yet the commands differ: the shared object
    // itself is compared, not its values. The copy above shares the pointer and so stays equal.
    other.outputPace = std::make_shared<OutputPace>(1000.0, 0);
    EXPECT_EQ(first, same);
    EXPECT_NE(first, other);
}

}  // namespace
}  // namespace kestrow
