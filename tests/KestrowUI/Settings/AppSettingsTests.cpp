/*
 * Exercises the stored application settings: their defaults, how bad values are read, when a
 * change is written and announced, and how the extra arguments are parsed and delivered. The
 * fixture tests work on a real JSON file, and a second store opened on that file plays the next
 * run of the program. The argument tests use a store in memory, since they look at callbacks,
 * revisions and parsing rather than at the file. Writes to the file are forced with flush before
 * it is looked at, so an absent file or key is a real result and not a write still waiting.
 */
#include "KestrowUI/Settings/AppSettings.h"

#include "KestrowCore/System/FileUserDefaults.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowUI/Base/UITask.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace kestrow {
namespace {

using Words = std::optional<std::vector<std::string>>;

// Wraps a list of words as a successful parse. An empty list, from w({}), means a text with no
// arguments and differs from nullopt, which means a text that does not parse.
Words w(std::vector<std::string> words) { return words; }

// Gives a test a folder of its own with a path for the settings file and one for the home folder.
// Nothing is created at either path here, so a test starts as a new installation unless it writes
// the file first.
class AppSettingsOnDisk : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are built from it, and members are
    // initialised in the order they are declared.
    testing::TempDir folder{"app-settings"};
    std::filesystem::path file = folder / "config" / "defaults.json";
    std::filesystem::path home = folder / "home";

    // Makes a new store on the same file at each call, so calling it again reads what an earlier
    // store has flushed. Keep the pointer when the test has to flush.
    std::shared_ptr<FileUserDefaults> defaults() { return std::make_shared<FileUserDefaults>(file); }
    std::string written() const { return testing::fileText(file); }
};

// A new installation reads every default and writes nothing, not even after a flush.
TEST_F(AppSettingsOnDisk, AFreshInstallationReadsTheDefaultsAndWritesNothing) {
    auto stored = defaults();
    AppSettings settings(stored, home);
    EXPECT_EQ(settings.optionAsMeta(), OptionAsMeta::left);
    EXPECT_TRUE(settings.programsMayCopy());
    EXPECT_TRUE(settings.foldsEarlierSessions());
    EXPECT_FALSE(settings.ordersOpenSessionsByActivity());
    EXPECT_FALSE(settings.fadesIdleOpenSessions());
    EXPECT_FALSE(settings.phoneConsole()) << "the console lets a phone start agents: it is asked for, never assumed";
    EXPECT_EQ(settings.newFoldersParent(), asFolderPath(home / "Moorwick" / "Projects"));
    EXPECT_TRUE(settings.executableOverrides().empty());
    EXPECT_TRUE(settings.extraArgumentsText().empty());
    EXPECT_TRUE(settings.extraArguments().empty());
    EXPECT_FALSE(settings.executableChangeIsPending());
    // Forces out anything the reads might have queued; without it the check below could pass
    // merely because a write was still pending.
    stored->flush();
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Values of the wrong type, unknown texts and empty texts read as the defaults.
TEST_F(AppSettingsOnDisk, WrongTypesUnknownAndEmptyTextsReadAsTheDefaults) {
    // The values are picked so that a lenient reading would differ from the default. The number 0
    // would turn folding off and 1 would turn the phone console on, but numbers are not taken as
    // booleans, and "Right" fails on its capital letter alone.
    folder.write("config/defaults.json", R"({"OptionAsMeta": "Right", "ProgramsMayCopy": "no", "FoldsEarlierSessions": 0,
        "OrdersOpenSessionsByActivity": "true", "FadesIdleOpenSessions": [true], "PhoneConsole": 1,
        "PhoneConsole.NewFoldersParent": "", "Executable.claude": "", "Executable.codex": 7,
        "ExtraArguments.claude": "", "ExtraArguments.codex": "   "})");
    AppSettings settings(defaults(), home);
    EXPECT_EQ(settings.optionAsMeta(), OptionAsMeta::left) << "raw values match exactly";
    EXPECT_TRUE(settings.programsMayCopy());
    EXPECT_TRUE(settings.foldsEarlierSessions());
    EXPECT_FALSE(settings.ordersOpenSessionsByActivity());
    EXPECT_FALSE(settings.fadesIdleOpenSessions());
    EXPECT_FALSE(settings.phoneConsole());
    EXPECT_EQ(settings.newFoldersParent(), asFolderPath(home / "Moorwick" / "Projects"));
    EXPECT_TRUE(settings.executableOverrides().empty());
    // Claude's empty text counts as no setting, while Codex's three spaces are kept as typed. The
    // entry for Codex therefore exists in both maps, with an empty argument list in the parsed
    // one.
    EXPECT_EQ(settings.extraArgumentsText(), (std::map<ProviderID, std::string>{{ProviderID::codex, "   "}}));
    EXPECT_EQ(settings.extraArguments(), (AppSettings::ExtraArguments{{ProviderID::codex, {}}}))
        << "a text of spaces is kept and gives the agent no arguments";
}

// A change writes its key and calls its callback once; an equal value does neither. What was
// written reads back in the next run.
TEST_F(AppSettingsOnDisk, AChangeIsWrittenOnceAndReadBackInTheNextRun) {
    {
        // The inner scope ends the first run: its store and settings are gone before the file is
        // read again.
        auto stored = defaults();
        AppSettings settings(stored, home);
        std::vector<OptionAsMeta> metas;
        std::vector<bool> copies;
        settings.onOptionAsMetaChange = [&](OptionAsMeta value) { metas.push_back(value); };
        settings.onProgramsMayCopyChange = [&](bool may) { copies.push_back(may); };
        settings.setOptionAsMeta(OptionAsMeta::right);
        settings.setOptionAsMeta(OptionAsMeta::right);
        // True is already the default, so this call is no change. Only the false after it reaches
        // the callback, which is why copies holds a single value.
        settings.setProgramsMayCopy(true);
        settings.setProgramsMayCopy(false);
        settings.setFoldsEarlierSessions(false);
        settings.setPhoneConsole(true);
        settings.setNewFoldersParent(folder / "elsewhere");
        settings.setExecutable(std::filesystem::path("/opt/claude/bin/claude"), ProviderID::claude);
        settings.setExtraArguments("--model 'opus 4'", ProviderID::claude);
        EXPECT_EQ(metas, std::vector<OptionAsMeta>{OptionAsMeta::right});
        EXPECT_EQ(copies, std::vector<bool>{false});
        EXPECT_TRUE(settings.executableChangeIsPending());
        // Clearing the choice returns to the state this run started with, so nothing is pending.
        // The next line chooses the program again so that the file has it for the next run.
        settings.setExecutable(std::nullopt, ProviderID::claude);
        EXPECT_FALSE(settings.executableChangeIsPending()) << "back to what is in effect";
        settings.setExecutable(std::filesystem::path("/opt/claude/bin/claude"), ProviderID::claude);
        stored->flush();
    }
    EXPECT_NE(written().find("\"OptionAsMeta\": \"right\""), std::string::npos) << written();
    EXPECT_EQ(written().find("ProgramsMayCopy\": true"), std::string::npos);
    // The second run reads the chosen program at its start, so the choice is now in effect and no
    // longer pending.
    AppSettings next(defaults(), home);
    EXPECT_EQ(next.optionAsMeta(), OptionAsMeta::right);
    EXPECT_FALSE(next.programsMayCopy());
    EXPECT_FALSE(next.foldsEarlierSessions());
    EXPECT_TRUE(next.phoneConsole());
    EXPECT_EQ(next.newFoldersParent(), asFolderPath(folder / "elsewhere"));
    EXPECT_EQ(next.executableOverridesInEffect().at(ProviderID::claude), "/opt/claude/bin/claude");
    EXPECT_FALSE(next.executableChangeIsPending());
    EXPECT_EQ(next.extraArguments().at(ProviderID::claude), (std::vector<std::string>{"--model", "opus 4"}));
}

// "Kestrow/Projects" is the default parent only when it is a folder; a stored folder is never
// replaced by the default that start-up finds.
TEST_F(AppSettingsOnDisk, TheDefaultParentFolderIsTheOlderFolderOnlyWhenItIsOne) {
    EXPECT_EQ(AppSettings::defaultNewFoldersParent(home), asFolderPath(home / "Moorwick" / "Projects"));
    folder.write("home/Kestrow/Projects", "a file");
    EXPECT_EQ(AppSettings::defaultNewFoldersParent(home), asFolderPath(home / "Moorwick" / "Projects"));
    // The file has to go first, since a folder cannot be made under a name that a file holds.
    std::filesystem::remove(home / "Kestrow" / "Projects");
    folder.makeFolder("home/Kestrow/Projects");
    EXPECT_EQ(AppSettings::defaultNewFoldersParent(home), asFolderPath(home / "Kestrow" / "Projects"));

    auto stored = defaults();
    AppSettings settings(stored, home);
    // Adopting changes the value the settings report without storing it, which the flush and the
    // absent file confirm.
    settings.adoptDefaultNewFoldersParent(AppSettings::defaultNewFoldersParent(home));
    EXPECT_EQ(settings.newFoldersParent(), asFolderPath(home / "Kestrow" / "Projects"));
    stored->flush();
    EXPECT_FALSE(std::filesystem::exists(file)) << "a default is never written";
    settings.setNewFoldersParent(folder / "chosen");
    // The stored choice wins over a later adoption, so start-up may finish its search after the
    // person has chosen.
    settings.adoptDefaultNewFoldersParent(home / "other");
    EXPECT_EQ(settings.newFoldersParent(), asFolderPath(folder / "chosen"));
}

// Every text change counts a revision, a text that does not parse included, and the parsed
// arguments leave that agent out; an empty text removes the entry and the key.
TEST(AppSettingsArguments, EveryTextChangeCountsARevisionAndUnparsedTextsAreLeftOut) {
    auto stored = std::make_shared<InMemoryUserDefaults>();
    AppSettings settings(stored);
    // Keeps the arguments and the revision of every call, so the test can check the order and the
    // numbering together.
    std::vector<std::pair<AppSettings::ExtraArguments, std::int64_t>> calls;
    settings.onExtraArgumentsChange = [&](const AppSettings::ExtraArguments& arguments, std::int64_t revision) {
        calls.emplace_back(arguments, revision);
    };
    // Five calls make three changes. Emptying an absent text and repeating Claude's text count
    // nothing; "--search" is revision 1, Claude's open quote is 2 and emptying Codex is 3.
    settings.setExtraArguments("", ProviderID::codex);
    EXPECT_TRUE(calls.empty()) << "emptying an absent text changes nothing";
    settings.setExtraArguments("--search", ProviderID::codex);
    settings.setExtraArguments("--model \"", ProviderID::claude);
    settings.setExtraArguments("--model \"", ProviderID::claude);
    settings.setExtraArguments("", ProviderID::codex);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], std::make_pair(AppSettings::ExtraArguments{{ProviderID::codex, {"--search"}}}, std::int64_t{1}));
    EXPECT_EQ(calls[1].first, (AppSettings::ExtraArguments{{ProviderID::codex, {"--search"}}})) << "claude does not parse";
    EXPECT_EQ(calls[1].second, 2);
    // Claude's text is still stored at this point, but it does not parse, so the arguments are
    // empty once Codex's entry is gone.
    EXPECT_EQ(calls[2], std::make_pair(AppSettings::ExtraArguments{}, std::int64_t{3}));
    EXPECT_EQ(stored->text("ExtraArguments.claude"), "--model \"");
    EXPECT_FALSE(stored->value("ExtraArguments.codex"));
}

// Each delivery runs in a task of its own and carries its own revision, so a receiver that keeps
// only a newer revision (as the session launcher does) ends with the newest text even when the
// older delivery arrives last.
TEST(AppSettingsArguments, DeliveriesCarryTheirRevisionSoALateOlderOneIsIgnored) {
    ManualAwaitableClock clock;
    AppSettings settings(std::make_shared<InMemoryUserDefaults>());
    // Set before any receiver exists; it is handed over as revision 1 when delivery begins.
    settings.setExtraArguments("--first", ProviderID::claude);
    std::vector<std::int64_t> arrivals;
    // Starts below any revision, so the first delivery is accepted whatever its number.
    std::int64_t kept = std::numeric_limits<std::int64_t>::min();
    AppSettings::ExtraArguments inForce;
    AppSettings::ExtraArgumentsReceiver receiver = [&](AppSettings::ExtraArguments arguments,
                                                       std::int64_t revision) -> QCoro::Task<> {
        // Revision 2 alone is held back, on the manual clock, so that revision 3 overtakes it.
        if (revision == 2) co_await clock.sleep(std::chrono::seconds(1));
        arrivals.push_back(revision);
        if (revision > kept) {
            kept = revision;
            inForce = std::move(arguments);
        }
    };
    bool firstDone = false;
    UITask delivering([&](std::stop_token) -> QCoro::Task<> {
        co_await settings.deliverExtraArguments(receiver);
        firstDone = true;
    });
    ASSERT_TRUE(firstDone) << "the first delivery is awaited";
    EXPECT_EQ(inForce.at(ProviderID::claude), std::vector<std::string>{"--first"});
    settings.setExtraArguments("--second", ProviderID::claude);  // revision 2, held back
    settings.setExtraArguments("--third", ProviderID::claude);   // revision 3
    // Two arrivals are revisions 1 and 3; revision 2 is still asleep.
    ASSERT_TRUE(testing::eventually([&] { return arrivals.size() == 2; }, std::chrono::seconds(5)));
    // The sleeper must be registered before the clock moves. Advancing earlier would leave
    // revision 2 waiting for a second that never passes.
    ASSERT_TRUE(clock.waitForSleepers(1));
    clock.advance(std::chrono::seconds(1));
    // Turning the event loop lets the woken delivery continue. Waiting for it also matters for
    // lifetime: the receiver writes to this test's locals by reference.
    ASSERT_TRUE(testing::eventually([&] {
        QCoreApplication::processEvents();
        return arrivals.size() == 3;
    }));
    // Revision 2 arrives last and meets a kept value of 3, so it is recorded but its arguments are
    // dropped.
    EXPECT_EQ(arrivals, (std::vector<std::int64_t>{1, 3, 2}));
    EXPECT_EQ(inForce.at(ProviderID::claude), std::vector<std::string>{"--third"});
}

// The parser of extra arguments: shell quoting, no expansion, no line continuation.
TEST(AppSettingsArguments, TextsParseAsQuotedInAShell) {
    // Read the texts with the C++ escapes removed. Inside double quotes a backslash escapes a
    // quote, a backslash, a dollar sign or a backtick and otherwise stays, so a\nb keeps its
    // backslash. Outside quotes it goes and the next character is kept literally, a line break
    // included. A no-break space and curly quotes are ordinary characters. An open quote or a
    // final backslash gives no result at all.
    const std::vector<std::pair<std::string, Words>> cases = {
        {"", w({})},
        {"   ", w({})},
        {"a  b", w({"a", "b"})},
        {"a\tb\nc\rd\r\ne", w({"a", "b", "c", "d", "e"})},
        {"a\u00a0b", w({"a\u00a0b"})},
        {"\"two words\"", w({"two words"})},
        {"ab\" c\"d", w({"ab cd"})},
        {"'a\\b'", w({"a\\b"})},
        {"\"a\\\"b\"", w({"a\"b"})},
        {"\"\\\\ \\$ \\`\"", w({"\\ $ `"})},
        {"\"a\\nb\"", w({"a\\nb"})},
        {"\"a\\\nb\"", w({"a\\\nb"})},
        {"\"a\\\r\nb\"", w({"a\\\r\nb"})},
        {"a\\ b", w({"a b"})},
        {"a\\\nb", w({"a\nb"})},
        {"a\\\r\nb", w({"a\r\nb"})},
        {"''", w({""})},
        {"\"\" x", w({"", "x"})},
        {"$HOME ~ *.txt", w({"$HOME", "~", "*.txt"})},
        {"\u201cquoted\u201d", w({"\u201cquoted\u201d"})},
        {"'open", std::nullopt},
        {"\"open", std::nullopt},
        {"\"ends in \\", std::nullopt},
        {"trailing\\", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(AppSettings::arguments(text), expected) << "text: " << text;
    }
}

}  // namespace
}  // namespace kestrow
