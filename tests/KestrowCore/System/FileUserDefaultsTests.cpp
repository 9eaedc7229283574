/*
 * Exercises a key-value store kept in a JSON file: a change counts in memory at once, is saved a
 * little later, and is read back by building a second store on the same path. A change is sure to
 * be on disk only after flush() or once the store is destroyed, so tests that read one back do one
 * of the two first. Captured log lines tell how many saves failed. Change notifications run
 * through one shared test body for both the file store and the in-memory one.
 */
#include "KestrowCore/System/FileUserDefaults.h"

#include "KestrowBase/Json.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::fileText;

// A directory iterator promises no order, so the names are sorted to compare with a fixed list.
// Names starting with a dot are listed too, so a hidden leftover would also be noticed.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The mask keeps the set-user, set-group and sticky bits besides the usual nine, so a comparison
// with owner_all is exact.
fs::perms permissionsOf(const fs::path& path) {
    return fs::status(path).permissions() & fs::perms::mask;
}

TEST(FileUserDefaultsTest, EveryTypeReadsBackInAFreshInstance) {
    TempDir temp;
    fs::path file = temp / "config/Kestrow/defaults.json";
    // The second key already starts with two dollars and must come back with both: whatever keeps
    // the first key apart from the marker may not alter this one.
    const DefaultsValue::Table nested{
        {"$bytes", "not bytes"},  // a table key that looks like the bytes marker
        {"$$x", 1},
        {"plain", DefaultsValue::List{Bytes{0, 255}, 2.5, DefaultsValue::Table{}}},
    };
    {
        // The inner scope destroys this store, which writes what is pending, so the second store
        // sees only what reached the disk.
        FileUserDefaults defaults(file);
        defaults.set("flag", true);
        // This is -(2^53 + 1), which a double cannot hold: passing through one would give back a
        // number ending in 992.
        defaults.set("count", std::int64_t{-9007199254740993});
        defaults.set("whole real", 2.0);
        defaults.set("text", "Kestrow/Projects");
        defaults.set("bytes", Bytes{0, 1, 2, 253, 254, 255});
        defaults.set("empty bytes", Bytes{});
        defaults.set("nested", nested);
        defaults.set("removed", 1);
        defaults.remove("removed");
    }
    FileUserDefaults reloaded(file);
    EXPECT_EQ(reloaded.boolean("flag"), true);
    EXPECT_EQ(reloaded.integer("count"), -9007199254740993);
    EXPECT_EQ(reloaded.real("whole real"), 2.0);
    // A whole real stays a real: 2.0 must not turn into the integer 2 on its way through the file.
    EXPECT_FALSE(reloaded.integer("whole real"));
    EXPECT_EQ(reloaded.text("text"), "Kestrow/Projects");
    EXPECT_EQ(reloaded.bytes("bytes"), (Bytes{0, 1, 2, 253, 254, 255}));
    // Present but empty is not the same as missing: the key must still give a value.
    EXPECT_EQ(reloaded.bytes("empty bytes"), Bytes{});
    EXPECT_EQ(reloaded.table("nested"), nested);
    EXPECT_FALSE(reloaded.value("removed"));
}

TEST(FileUserDefaultsTest, FileIsPrivateAndNoTemporaryFileStays) {
    TempDir temp;
    fs::path folder = temp / "config/Kestrow";
    FileUserDefaults defaults(folder / "defaults.json");
    EXPECT_FALSE(fs::exists(folder)) << "reading alone creates nothing";

    defaults.set("OptionAsMeta", true);
    defaults.set("OptionAsMeta", false);
    defaults.flush();
    // Neither folder existed before, so the save made both, and both must be closed to other
    // users, not just the inner one.
    EXPECT_EQ(permissionsOf(temp / "config"), fs::perms::owner_all);
    EXPECT_EQ(permissionsOf(folder), fs::perms::owner_all);
    EXPECT_EQ(permissionsOf(folder / "defaults.json"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THAT(namesIn(folder), ::testing::ElementsAre("defaults.json"));
}

TEST(FileUserDefaultsTest, ReadersNeverSeeAHalfWrittenFile) {
    TempDir temp;
    fs::path file = temp / "defaults.json";
    FileUserDefaults defaults(file);
    // Saved before the reader starts, so the file is there from its first look and a missing file
    // cannot be counted as unreadable.
    defaults.set("start", 0);
    defaults.flush();

    std::atomic<bool> writing = true;
    std::atomic<int> unreadable = 0;
    std::thread reader([&] {
        while (writing) {
            auto document = json::parse(fileText(file));
            if (!document || !document->is_object()) {
                ++unreadable;
            }
        }
    });
    // A long value gives the reader time to catch a write halfway. The round number at its end
    // makes each value new, since setting an equal value is no change.
    const std::string large(64 * 1024, 'x');
    for (int round = 0; round < 100; ++round) {
        defaults.set("large", large + std::to_string(round));
    }
    // Has to come before the join: the reader leaves its loop only once this is false.
    writing = false;
    reader.join();
    EXPECT_EQ(unreadable, 0);
}

TEST(FileUserDefaultsTest, ChangesFromManyThreadsAreAllSaved) {
    TempDir temp;
    fs::path file = temp / "defaults.json";
    {
        FileUserDefaults defaults(file);
        std::vector<std::thread> threads;
        for (int thread = 0; thread < 4; ++thread) {
            // The thread number is copied because the loop variable moves on; the store is shared,
            // and the joins below keep it alive until the last set. The keys k0.0 to k3.19 are 80
            // different names, so a missing one is a lost change and not one overwritten by
            // another thread.
            threads.emplace_back([&defaults, thread] {
                for (int key = 0; key < 20; ++key) {
                    defaults.set("k" + std::to_string(thread) + "." + std::to_string(key), key);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    FileUserDefaults reloaded(file);
    for (int thread = 0; thread < 4; ++thread) {
        for (int key = 0; key < 20; ++key) {
            EXPECT_EQ(reloaded.integer("k" + std::to_string(thread) + "." + std::to_string(key)), key);
        }
    }
}

TEST(FileUserDefaultsTest, ACorruptFileIsKeptUntilTheFirstChange) {
    struct Case {
        const char* what;
        std::string contents;
    };
    const Case cases[] = {
        {"not JSON", "{\"OptionAsMeta\": tru"},
        {"not an object", "[true]"},
        {"not UTF-8", "{\"a\": \"\xff\"}"},
        // The decoder recurses once a level: 20,000 levels overflowed the stack, 5,000 took 651 MB.
        {"nested 20,000 levels", "{\"a\":" + std::string(20000, '[') + std::string(20000, ']') + "}"},
        {"nested 5,000 levels", "{\"a\":" + std::string(5000, '{') + std::string(5000, '}') + "}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir temp;
        fs::path file = temp.write("defaults.json", c.contents);
        // An older file already holds the name used for setting aside. The check after the flush
        // expects the new contents there, so the older file has to be replaced.
        temp.write("defaults.json.corrupt", "an older corrupt file");
        testing::LogCapture capture;

        FileUserDefaults defaults(file);
        EXPECT_FALSE(defaults.value("OptionAsMeta"));
        EXPECT_EQ(fileText(file), c.contents) << "loading never rewrites the file";

        defaults.set("ProgramsMayCopy", true);
        defaults.flush();
        EXPECT_EQ(fileText(temp / "defaults.json.corrupt"), c.contents);
        EXPECT_EQ(FileUserDefaults(file).boolean("ProgramsMayCopy"), true);
        EXPECT_FALSE(capture.lines().empty());
    }
}

TEST(FileUserDefaultsTest, EntriesThisVersionCannotReadAreKept) {
    TempDir temp;
    // Valid JSON in which a, b and c hold nothing the store can give out. The first element of c
    // is fine, but one unreadable element makes the whole list read as missing.
    const std::string kept = R"({"a":null,"b":{"$weird":1},"c":[1,{"$bytes":"%%"}],"OptionAsMeta":true})";
    fs::path file = temp.write("defaults.json", kept);

    FileUserDefaults defaults(file);
    EXPECT_EQ(defaults.boolean("OptionAsMeta"), true);
    EXPECT_FALSE(defaults.value("a"));
    EXPECT_FALSE(defaults.value("b"));
    EXPECT_FALSE(defaults.value("c"));

    defaults.set("d", 1);
    // Removing works by name, so it also drops an entry that could not be read; a and b, left
    // alone, have to survive the rewrite.
    defaults.remove("c");
    defaults.flush();
    auto document = json::parse(fileText(file));
    ASSERT_TRUE(document);
    EXPECT_EQ(*document, Json::parse(R"({"a":null,"b":{"$weird":1},"OptionAsMeta":true,"d":1})"));
}

TEST(FileUserDefaultsTest, AFailedSaveKeepsTheChangeInMemory) {
    TempDir temp;
    // A folder cannot be made below a regular file, not even by root, so the save fails whoever
    // runs the test.
    temp.write("blocker", "a file where a folder should be");
    testing::LogCapture capture;

    FileUserDefaults defaults(temp / "blocker/Kestrow/defaults.json");
    defaults.set("Welcome.Finished", true);
    EXPECT_EQ(defaults.boolean("Welcome.Finished"), true);
    defaults.flush();
    // One line for everything: loading from the unreachable path, the save and the flush must not
    // add up to more.
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].level, LogLevel::error);
    EXPECT_THAT(capture.lines()[0].message, ::testing::HasSubstr("<private>"));
}

TEST(FileUserDefaultsTest, AFileThatCannotBeReadIsSetAsideBeforeTheFirstChange) {
    TempDir temp;
    fs::path folder = temp.makeFolder("Kestrow");
    fs::path file = temp.write("Kestrow/defaults.json", "{\"OptionAsMeta\":true}");
    // Renaming a file needs write permission on its folder, not on the file. The folders are
    // therefore open to everyone, while the file itself stays readable by its owner only.
    fs::permissions(temp.path(), fs::perms::all);
    fs::permissions(folder, fs::perms::all);
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);

    // The result comes back as a number, so each way to fail has its own: 1 when the file could be
    // read after all, which would leave nothing to test, and 2 when the change was not found by a
    // fresh store.
    enum Outcome { setAside = 0, readTheFile = 1, lostTheChange = 2 };
    int outcome = testing::runAsNobody([&] {
        FileUserDefaults defaults(file);
        if (defaults.value("OptionAsMeta")) {
            return int(readTheFile);
        }
        defaults.set("ProgramsMayCopy", true);
        defaults.flush();
        return FileUserDefaults(file).boolean("ProgramsMayCopy") == true ? int(setAside) : int(lostTheChange);
    });
    ASSERT_EQ(outcome, setAside);
    // Compared out here because the user inside runAsNobody could not read this text.
    EXPECT_EQ(fileText(folder / "defaults.json.corrupt"), "{\"OptionAsMeta\":true}");
}

TEST(FileUserDefaultsTest, ASetReturnsBeforeTheSaveAndChangesInBetweenAreWrittenTogether) {
    TempDir temp;
    fs::path file = temp / "defaults.json";
    {
        FileUserDefaults defaults(file);
        // The file's folder is a file for now: saves fail, and the caller never waits for them.
        temp.write("blocker", "");
        testing::LogCapture capture;
        {
            FileUserDefaults blocked(temp / "blocker/defaults.json");
            for (int round = 0; round < 200; ++round) {
                blocked.set("round", round);
            }
            // The last value is readable although no save can have succeeded.
            EXPECT_EQ(blocked.integer("round"), 199);
            blocked.flush();
        }
        // Two hundred changes made faster than a save coalesce into far fewer writes.
        EXPECT_LT(capture.lines().size(), 200u);
        // Each failed save logs a line, so lines count attempts; the lower bound shows that a save
        // was tried at all.
        EXPECT_GE(capture.lines().size(), 1u);

        // No flush follows on purpose: the destructor alone has to write this one.
        defaults.set("kept", "at quit");
    }
    // Going away writes what was still pending.
    EXPECT_EQ(FileUserDefaults(file).text("kept"), "at quit");
}

template <class Defaults>
class UserDefaultsChangesTest : public ::testing::Test {};

struct InMemory {
    TempDir temp;
    InMemoryUserDefaults defaults;
};
// The order of the members matters: the path is built from temp, and members are destroyed in
// reverse, so the store makes its last write before the folder object goes.
struct OnFile {
    TempDir temp;
    FileUserDefaults defaults{temp / "defaults.json"};
};
using Kinds = ::testing::Types<InMemory, OnFile>;
TYPED_TEST_SUITE(UserDefaultsChangesTest, Kinds);

TYPED_TEST(UserDefaultsChangesTest, EveryChangedKeyIsToldAfterItsValueCanBeRead) {
    TypeParam subject;
    UserDefaults& defaults = subject.defaults;
    defaults.set("before", 1);
    // Asked for after the first set, so "before" is told only once, for its removal, and not for
    // its creation.
    auto changes = defaults.changes();

    defaults.set("Theme", "Dusk");
    defaults.set("Theme", "Dusk");  // the same value: no change
    defaults.remove("missing");     // nothing to remove: no change
    defaults.set("Theme", "Dawn");
    defaults.remove("before");
    defaults.set("end", true);

    std::vector<std::string> told;
    // The key "end" is set last and ends the loop, so no change is awaited that would never come.
    while (told.empty() || told.back() != "end") {
        auto key = changes.next();
        ASSERT_TRUE(key);
        // All changes were made before the first is read, so the text is already "Dawn" here; the
        // check asks only that a value is there.
        if (*key == "Theme" && told.empty()) {
            EXPECT_TRUE(defaults.text("Theme"));
        }
        told.push_back(*key);
    }
    EXPECT_THAT(told, ::testing::ElementsAre("Theme", "Theme", "before", "end"));
}

TEST(FileUserDefaultsTest, StandardFileFollowsTheConfigurationFolder) {
    struct Case {
        std::optional<std::string> configHome;
        std::optional<std::string> home;
        std::optional<std::string> file;
    };
    // An absolute XDG_CONFIG_HOME wins, a relative one is passed over for .config in HOME, and
    // with neither variable there is no file at all.
    const Case cases[] = {
        {"/cfg", "/home/ana", "/cfg/Kestrow/defaults.json"},
        {"relative/cfg", "/home/ana", "/home/ana/.config/Kestrow/defaults.json"},
        {std::nullopt, "/home/ana", "/home/ana/.config/Kestrow/defaults.json"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    // Copied into a string because a later setenv may invalidate what getenv points to. An unset
    // variable stays apart from an empty one, so put() can unset it again.
    auto saved = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    auto put = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    };
    const auto savedConfigHome = saved("XDG_CONFIG_HOME");
    const auto savedHome = saved("HOME");
    for (const Case& c : cases) {
        put("XDG_CONFIG_HOME", c.configHome);
        put("HOME", c.home);
        auto file = FileUserDefaults::standardFile();
        EXPECT_EQ(file ? std::optional(file->string()) : std::nullopt, c.file);
    }
    // The environment belongs to the whole process, so tests that run later would otherwise see
    // the last case.
    put("XDG_CONFIG_HOME", savedConfigHome);
    put("HOME", savedHome);
}

}  // namespace
}  // namespace kestrow
