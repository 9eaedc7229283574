#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowCore/Hosting/ShellLaunch.h"
#include "tests/KestrowCore/Hosting/HostingTestSupport.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrow {
namespace {

using testing::eventually;
using testing::TempDir;

TEST(ShellLaunch, TheFirstExecutableCandidateIsTheLoginShell) {
    TempDir folder{"kestrow-shell"};
    std::filesystem::path notExecutable = folder.write("plain", "");
    std::filesystem::path executable = testing::writeScript(folder, "myshell", "exit 0");
    struct Case {
        std::optional<std::string> account;
        std::optional<std::string> shellVariable;
        std::string expected;
    };
    // The account's shell is tried first, then SHELL, then /bin/sh. In the second row the
    // account's file exists but cannot be executed, so SHELL's is taken. In the last the account
    // names a folder, which must not count as a shell even though folders usually carry execute
    // permission.
    const std::vector<Case> cases{
        {executable.string(), "/bin/sh", executable.string()},
        {notExecutable.string(), executable.string(), executable.string()},
        {std::nullopt, executable.string(), executable.string()},
        {"", "", "/bin/sh"},
        {notExecutable.string(), (folder / "missing").string(), "/bin/sh"},
        {folder.path().string(), std::nullopt, "/bin/sh"},
    };
    for (const Case& testCase : cases) {
        ShellLaunch::Environment environment;
        // A missing value leaves SHELL out of the map, while "" sets it to an empty string; both
        // have to fall through to the next candidate.
        if (testCase.shellVariable) {
            environment["SHELL"] = *testCase.shellVariable;
        }
        EXPECT_EQ(ShellLaunch::loginShell(testCase.account, environment), testCase.expected)
            << testCase.account.value_or("(none)");
    }
    // This answer depends on the machine, so only its being an absolute path is checked.
    EXPECT_TRUE(std::filesystem::path(ShellLaunch::loginShell({})).is_absolute());
}

TEST(ShellLaunch, AShellsEnvironmentLeavesOutTheApplicationsOwnVariables) {
    // Names are matched from their start: DYLD_INSERT is dropped, but MY_DYLD_ holds the same text
    // further in and is kept. TERM is replaced, not passed on, because the shell runs in a
    // different terminal from the one the application was started in.
    ShellLaunch::Environment app{
        {"DYLD_INSERT", "x"},      {"__XPC_SERVICE", "x"}, {"__XCODE_BUILT", "x"}, {"XPC_SERVICE_NAME", "x"},
        {"XPC_FLAGS", "x"},        {"PWD", "/app"},        {"OLDPWD", "/"},        {"SHLVL", "3"},
        {"_", "/usr/bin/moorwick"}, {"MY_DYLD_", "kept"},  {"HOME", "/root"},      {"KESTROW_EXECUTION_ID", "x"},
        {"TERM", "linux"},
    };
    // Shared, so that any copy of the predicate records into the same list.
    auto asked = std::make_shared<std::vector<std::string>>();
    auto accepting = [asked](const std::string& name) {
        asked->push_back(name);
        return true;
    };

    ShellLaunch::Environment result = ShellLaunch::environment(app, "de_DE", accepting);

    EXPECT_EQ(result, (ShellLaunch::Environment{{"MY_DYLD_", "kept"},
                                                {"HOME", "/root"},
                                                {"TERM", "xterm-256color"},
                                                {"COLORTERM", "truecolor"},
                                                {"TERM_PROGRAM", "Moorwick"},
                                                {"MOORWICK", "1"},
                                                {"LANG", "de_DE.UTF-8"}}));
    // The first name offered is accepted, so a second question would show up here as an extra
    // entry.
    EXPECT_EQ(*asked, std::vector<std::string>{"de_DE.UTF-8"});

    // Any one of these variables already settles the locale, so no LANG is derived: with only
    // LC_ALL given, the result holds LC_ALL and no LANG.
    for (const char* present : {"LANG", "LC_ALL", "LC_CTYPE"}) {
        ShellLaunch::Environment chosen = ShellLaunch::environment({{present, "fr_FR.UTF-8"}}, "de_DE", accepting);
        EXPECT_EQ(chosen.at(present), "fr_FR.UTF-8");
        EXPECT_EQ(chosen.contains("LANG"), std::string(present) == "LANG") << present;
    }
}

TEST(ShellLaunch, LangFromTheLocale) {
    // Plays a machine on which exactly one locale is installed.
    auto only = [](std::string installed) {
        return [installed](const std::string& name) { return name == installed; };
    };
    // Fails the test if it is consulted at all, for identifiers that leave no name to look up.
    auto never = [](const std::string& name) -> bool {
        ADD_FAILURE() << "asked about " << name;
        return false;
    };
    // The modifier is cut before the lookup, so "sr_RS@latin" asks for "sr_RS.UTF-8" and falls
    // back to "C.UTF-8" when that is not installed. Leading "@" signs are skipped, so "@@de_AT"
    // still yields "de_AT".
    EXPECT_EQ(ShellLaunch::lang("sr_RS@latin", only("sr_RS.UTF-8")), "sr_RS.UTF-8");
    EXPECT_EQ(ShellLaunch::lang("sr_RS@latin", only("en_US.UTF-8")), "C.UTF-8");
    EXPECT_EQ(ShellLaunch::lang("@@de_AT", only("de_AT.UTF-8")), "de_AT.UTF-8");
    EXPECT_EQ(ShellLaunch::lang("", never), "C.UTF-8");
    EXPECT_EQ(ShellLaunch::lang("@", never), "C.UTF-8");

    // From here the machine's real locales are asked, so C.UTF-8 has to be installed where this
    // runs.
    EXPECT_TRUE(ShellLaunch::isInstalledLocale("C.UTF-8"));
    EXPECT_FALSE(ShellLaunch::isInstalledLocale("xx_YY.UTF-8"));
    EXPECT_EQ(ShellLaunch::lang("xx_YY"), "C.UTF-8");
}

TEST(ShellLaunch, LocaleIdentifierFromTheLocaleVariables) {
    // The codeset is removed but the modifier stays: "de_DE.ISO-8859-1@euro" gives "de_DE@euro".
    // LC_ALL outranks LANG, an empty LANG does not hide LC_MESSAGES, and LANGUAGE gives the first
    // entry of its colon-separated list. C and POSIX name no language, so they give an empty
    // identifier.
    const std::vector<std::pair<ShellLaunch::Environment, std::string>> cases{
        {{{"LANG", "de_DE.ISO-8859-1@euro"}}, "de_DE@euro"},
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "fr_FR"},
        {{{"LANG", ""}, {"LC_MESSAGES", "pt_BR.UTF-8"}}, "pt_BR"},
        {{{"LANGUAGE", "nl_NL:en"}}, "nl_NL"},
        {{{"LANG", "C.UTF-8"}}, ""},
        {{{"LANG", "POSIX"}}, ""},
        {{}, ""},
    };
    for (const auto& [environment, expected] : cases) {
        EXPECT_EQ(ShellLaunch::localeIdentifier(environment), expected) << ::testing::PrintToString(environment);
    }
}

TEST(ShellLaunch, WorkingFolderAndForegroundProgramOfARunningShell) {
    TempDir folder{"kestrow-shell"};
    // An interactive shell on a terminal of its own runs each command in a process group of its own.
    auto terminal = PseudoTerminal::spawn("/bin/sh", {"sh", "-i"}, {"PATH=/usr/bin:/bin", "PS1=$ "},
                                          folder.path().string(), 80, 24, false, false);
    // Held by the callbacks, which the terminal's loop may still call after the test has returned.
    struct Seen {
        // Guards the output, which the terminal's loop appends to while the test searches it.
        std::mutex mutex;
        std::string output;
        std::atomic<bool> ended{false};
    };
    auto seen = std::make_shared<Seen>();
    terminal->start(
        [seen](Bytes bytes) {
            std::lock_guard lock(seen->mutex);
            seen->output.append(bytes.begin(), bytes.end());
            return false;
        },
        [] {}, [seen](PseudoTerminal::Ending) { seen->ended = true; });
    std::atomic<bool>& ended = seen->ended;
    auto sawPrompt = [&] {
        std::lock_guard lock(seen->mutex);
        return seen->output.find("$ ") != std::string::npos;
    };
    // The prompt shows that the shell has started and is waiting for input, with no command in the
    // foreground.
    ASSERT_TRUE(eventually(sawPrompt));

    EXPECT_EQ(ShellLaunch::workingDirectory(terminal->pid()), asFolderPath(folder.path()));
    // The shell itself holds the foreground at its prompt, and it is not reported as a program.
    EXPECT_EQ(ShellLaunch::foregroundProgram(terminal->pid()), std::nullopt);

    terminal->write(bytesOf("sleep 30\n"));
    // Polled, because the shell needs a moment to start sleep and hand it the foreground.
    EXPECT_TRUE(eventually([&] { return ShellLaunch::foregroundProgram(terminal->pid()) == "sleep"; }));

    // The interrupt also flushes what was typed after it, so the exit is typed once the prompt is back.
    terminal->write(bytesOf("\x03"));
    // The terminal turns byte 3 into SIGINT for the foreground group, which is sleep's alone, so
    // the shell survives and takes the foreground back.
    EXPECT_TRUE(eventually([&] { return !ShellLaunch::foregroundProgram(terminal->pid()).has_value(); }));
    terminal->write(bytesOf("exit\n"));
    ASSERT_TRUE(eventually([&] { return ended.load(); }));
    // Once the shell has ended, both queries answer with nothing instead of failing.
    EXPECT_EQ(ShellLaunch::workingDirectory(terminal->pid()), std::nullopt);
    EXPECT_EQ(ShellLaunch::foregroundProgram(terminal->pid()), std::nullopt);
}

}  // namespace
}  // namespace kestrow
