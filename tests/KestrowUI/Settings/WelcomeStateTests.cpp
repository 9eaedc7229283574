/*
 * Runs WelcomeState against a real settings file and checks both sides of it: the flags it exposes
 * in memory and the keys left on disk. Each table case seeds a new file, constructs the state,
 * optionally performs an operation, compares the flags, then reopens the file and compares the
 * welcome keys. Construction is a step of its own, because it can already fill in missing notice
 * keys. The last test covers a state that has no store at all.
 */
#include "KestrowUI/Settings/WelcomeState.h"

#include "KestrowCore/System/FileUserDefaults.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace kestrow::testing {
namespace {

using Stored = std::map<std::string, DefaultsValue>;

// Filled by position in the table, so the order of the members is part of each expectation:
// decided, finished, earlier notice shown, phone notice shown.
struct Flags {
    bool decided, finished, earlier, phone;
    bool operator==(const Flags&) const = default;
};

Flags flagsOf(const WelcomeState& state) {
    return {state.isDecided.get(), state.hasFinished.get(), state.showsEarlierNotice.get(), state.showsPhoneNotice.get()};
}

// Opens the file anew on each call, so the answer comes from what was written and not from the
// values held by the instance under test.
std::optional<DefaultsValue> storedAfter(const std::filesystem::path& file, const char* key) {
    return FileUserDefaults(file).value(key);
}

// What an installation is shown follows what the settings file holds, and each operation writes
// exactly the keys it owns, read back from the file.
TEST(WelcomeState, TheStoredStateDecidesWhatIsDueAndEachStepWritesItsKeys) {
    struct Case {
        const char* name;
        Stored before;
        // Left empty where construction alone is being tested; the loop checks for that before
        // calling, since calling an empty std::function throws.
        std::function<void(WelcomeState&)> act;
        Flags after;
        Stored written;  // every welcome key as the file holds it afterwards ("" = absent)
    };
    const Stored none;
    // Cases without an operation show what construction does. A file holding just Finished = true
    // gains "show" for both notices, Finished = false gains "done" for both, and an empty file
    // stays without keys. A notice value already present is kept: "later" stays in the file, and
    // its notice is hidden because it is not "show".
    const std::vector<Case> cases{
        {"fresh install: undecided, nothing written", none, {}, {false, false, false, false}, {}},
        {"judged new", none, [](WelcomeState& s) { s.decide(true); }, {true, false, false, false},
         {{"Welcome.Finished", false}, {"Welcome.EarlierNotice", "done"}, {"Welcome.PhoneNotice", "done"}}},
        {"judged in use", none, [](WelcomeState& s) { s.decide(false); }, {true, true, true, true},
         {{"Welcome.Finished", true}, {"Welcome.EarlierNotice", "show"}, {"Welcome.PhoneNotice", "show"}}},
        {"a second decision changes nothing", none,
         [](WelcomeState& s) {
             // The first decision stands: the later decide(false) would otherwise have finished
             // the welcome and turned both notices on.
             s.decide(true);
             s.decide(false);
         },
         {true, false, false, false},
         {{"Welcome.Finished", false}, {"Welcome.EarlierNotice", "done"}, {"Welcome.PhoneNotice", "done"}}},
        {"finished before the notices existed", {{"Welcome.Finished", true}}, {}, {true, true, true, true},
         {{"Welcome.Finished", true}, {"Welcome.EarlierNotice", "show"}, {"Welcome.PhoneNotice", "show"}}},
        {"welcome open before the notices existed", {{"Welcome.Finished", false}}, {}, {true, false, false, false},
         {{"Welcome.Finished", false}, {"Welcome.EarlierNotice", "done"}, {"Welcome.PhoneNotice", "done"}}},
        {"another notice text hides it and stays", {{"Welcome.Finished", true}, {"Welcome.PhoneNotice", "later"}}, {},
         {true, true, true, false},
         {{"Welcome.Finished", true}, {"Welcome.EarlierNotice", "show"}, {"Welcome.PhoneNotice", "later"}}},
        {"dismissals are one way", {{"Welcome.Finished", true}},
         [](WelcomeState& s) {
             s.dismissPhoneNotice();
             s.dismissListNote();
         },
         {true, true, true, false},
         {{"Welcome.Finished", true},
          {"Welcome.EarlierNotice", "show"},
          {"Welcome.PhoneNotice", "done"},
          {"Welcome.ListNoteDismissed", true}}},
        {"finishing an undecided install", none, [](WelcomeState& s) { s.finish(); }, {true, true, false, false},
         {{"Welcome.Finished", true}}},
        {"skipped for a run the store could not answer: the next run decides", none,
         [](WelcomeState& s) { s.skipForThisRun(); }, {true, true, false, false}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so no key written by one case can be found by the next.
        TempDir folder("welcome");
        const auto file = folder / "defaults.json";
        {
            // Seeding comes before the state is constructed, because construction reads the keys.
            // The flags are compared inside this scope, while the state exists; leaving it
            // destroys both objects before the file is read back.
            auto defaults = std::make_shared<FileUserDefaults>(file);
            for (const auto& [key, value] : c.before) defaults->set(key, value);
            WelcomeState state(defaults);
            if (c.act) c.act(state);
            EXPECT_EQ(flagsOf(state), c.after);
        }
        // Goes through the four keys rather than through the expected map, so a key written
        // without being expected fails as well as one that is missing.
        for (const char* key : {WelcomeState::finishedKey, WelcomeState::earlierNoticeKey, WelcomeState::phoneNoticeKey,
                                WelcomeState::listNoteDismissedKey}) {
            auto expected = c.written.find(key);
            EXPECT_EQ(storedAfter(file, key),
                      expected == c.written.end() ? std::nullopt : std::optional<DefaultsValue>(expected->second))
                << key;
        }
    }
}

TEST(WelcomeState, WithoutUserDefaultsEverythingCountsAsDone) {
    // With no store, decide(true) has no effect: with one it would leave the welcome unfinished,
    // here it stays finished, no notice is shown and the list note counts as dismissed.
    WelcomeState state(nullptr);
    state.decide(true);
    EXPECT_EQ(flagsOf(state), (Flags{true, true, false, false}));
    EXPECT_TRUE(state.isListNoteDismissed.get());
}

}  // namespace
}  // namespace kestrow::testing
