/*
 * Tests how an app bundle is put into an applications folder: the builds of both copies are
 * compared to give a plan, and performing the plan stages the new copy beside the destination,
 * hands an older one to the caller's trash function and moves the new one into place. The trash
 * function returns where the old copy went, which is what lets it come back when the last move
 * fails. The tests work in temporary folders and bring on failures through the trash function or
 * through a source without a build number.
 */
#include "Moorwick/ApplicationsCopy.h"

#include "KestrowModel/FileSystemReading.h"
#include "tests/Moorwick/BundleFixtures.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <limits>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using Plan = ApplicationsCopy::Plan;

TEST(ApplicationsCopyTests, ReadsBuildNumbersAsSignedWholeNumbers) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> build;
    };
    // The whole text must be one decimal number with at most one sign. Both ends of the 64-bit
    // range are read, and 9223372036854775808, one past the upper end, gives no value instead of
    // wrapping. Leading zeros do not mean octal: 0009 is 9.
    const std::vector<Case> cases{
        {"10", 10},
        {"+12", 12},
        {"-1", -1},
        {"0009", 9},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", std::nullopt},
        {"12a", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"1.2", std::nullopt},
        {" 7", std::nullopt},
        {"+-3", std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.text);
        EXPECT_EQ(ApplicationsCopy::buildNumber(item.text), item.build);
    }
    TempDir folder{"apps-copy"};
    // No version, a version that is a number instead of text, a manifest without its closing brace
    // and no folder at all: each gives no build instead of an exception.
    folder.write("NoVersion/manifest.json", "{\"identifier\": \"co.hollowbay.Kestrow\"}");
    folder.write("NotText/manifest.json", "{\"version\": 12}");
    folder.write("Broken/manifest.json", "{\"version\": \"12\"");
    for (const char* copy : {"NoVersion", "NotText", "Broken", "Missing"}) {
        EXPECT_EQ(ApplicationsCopy::build(folder / copy), std::nullopt) << copy;
    }
}

TEST(ApplicationsCopyTests, PlansByComparingBuilds) {
    struct Case {
        const char* name;
        std::optional<std::string> mine;
        // The copy already in the folder and its build; none: nothing there.
        std::optional<std::string> there;
        std::optional<std::string> theirs;
        Plan::Kind kind;
        bool replacing;
        const char* planned;
    };
    // A copy already there is opened only when both builds are known and its own is at least as
    // high: 10 against 10 opens it, 9 against 10 is replaced. When either build cannot be read,
    // the copy is replaced. A copy under the old name is planned for under that name.
    const std::vector<Case> cases{
        {"nothing there", "10", std::nullopt, std::nullopt, Plan::Kind::copy, false, "Moorwick"},
        {"an older build there", "10", "Moorwick", "9", Plan::Kind::copy, true, "Moorwick"},
        {"a newer build there", "9", "Moorwick", "10", Plan::Kind::openExisting, false, "Moorwick"},
        {"the same build there", "10", "Moorwick", "10", Plan::Kind::openExisting, false, "Moorwick"},
        {"an unreadable build there", "10", "Moorwick", "1.2", Plan::Kind::copy, true, "Moorwick"},
        {"no build of my own", std::nullopt, "Moorwick", "10", Plan::Kind::copy, true, "Moorwick"},
        {"no build of my own, nothing there", std::nullopt, std::nullopt, std::nullopt, Plan::Kind::copy, false,
         "Moorwick"},
        {"an older copy under the old name", "10", "Kestrow", "9", Plan::Kind::copy, true, "Kestrow"},
        {"a newer copy under the old name", "10", "Kestrow", "11", Plan::Kind::openExisting, false, "Kestrow"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        TempDir downloads{"apps-copy"};
        TempDir applications{"apps-copy"};
        const fs::path source = makeBundle(downloads, "Moorwick", item.mine);
        if (item.there) {
            makeBundle(applications, *item.there, item.theirs);
        }
        const Plan plan = ApplicationsCopy::plan(source, applications.path());
        EXPECT_EQ(plan.kind, item.kind);
        EXPECT_EQ(plan.replacing, item.replacing);
        EXPECT_EQ(plan.url, asFolderPath(applications / item.planned));
    }
}

TEST(ApplicationsCopyTests, ChoosesAFolderThisUserMayWriteInto) {
    TempDir folder{"apps-copy"};
    const fs::path system = folder.makeFolder("opt");
    const fs::path home = folder.makeFolder("home");
    EXPECT_EQ(ApplicationsCopy::folder(system, home), asFolderPath(system));
    ::chmod(system.c_str(), 0755);
    // The chosen folder's path is the child's answer, one byte per character.
    EXPECT_EQ(runAsNobody([&] {
                  // Mode 0755 lets only the owner write, so this other user gets the home folder's
                  // Applications, which the test has not made. The child answers 0 for that folder
                  // and 1 for another.
                  return ApplicationsCopy::folder(system, home) == asFolderPath(home / "Applications") ? 0 : 1;
              }),
              0);
    EXPECT_EQ(ApplicationsCopy::name("/opt"), "/opt");
    EXPECT_EQ(ApplicationsCopy::name("/opt/"), "/opt");
    EXPECT_EQ(ApplicationsCopy::name(home / "Applications"), "Applications in your home folder");
}

TEST(ApplicationsCopyTests, StagesBesideTheDestinationAndSweepsEarlierAttempts) {
    TempDir downloads{"apps-copy"};
    TempDir applications{"apps-copy"};
    const fs::path source = makeBundle(downloads, "Moorwick", "10");
    // A folder and a plain file, both beginning with .Moorwick., stand for earlier attempts. The
    // sweep goes by that beginning, so Other, the installed Moorwick and .Other.1 must stay.
    const fs::path leftover = applications.makeFolder(".Moorwick.0F1E2D3C-half-copied");
    applications.write(".Moorwick.partial", "x");
    const fs::path kept = applications.makeFolder("Other");
    const fs::path installed = makeBundle(applications, "Moorwick", "9");
    applications.write(".Other.1", "x");

    // The empty last part gives the path a trailing slash, where filename() is empty, so the name
    // Moorwick has to come from the part before it.
    const fs::path staged = ApplicationsCopy::stage(source, applications / "Moorwick" / "");
    EXPECT_TRUE(staged.parent_path().parent_path() == applications.path());
    EXPECT_TRUE(staged.parent_path().filename().string().starts_with(".Moorwick."));
    EXPECT_TRUE(fs::exists(staged / "manifest.json"));
    EXPECT_TRUE(fs::exists(staged / "bin" / "moorwick"));
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(applications / ".Moorwick.partial"));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(fs::exists(installed / "manifest.json"));
    EXPECT_TRUE(fs::exists(applications / ".Other.1"));

    // A home folder's Applications folder is made when it is missing.
    TempDir home{"apps-copy"};
    EXPECT_TRUE(fs::exists(ApplicationsCopy::stage(source, home / "Applications" / "Moorwick" / "") / "manifest.json"));
}

// Entries of a folder, hidden ones included.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // directory_iterator gives entries in no fixed order, so they are sorted to compare as lists.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ApplicationsCopyTests, PerformsThePlanAndPutsAnOlderCopyBackWhenTheMoveFails) {
    TempDir downloads{"apps-copy"};
    TempDir applications{"apps-copy"};
    TempDir trash{"apps-copy"};
    const fs::path source = makeBundle(downloads, "Moorwick", "10");
    makeBundle(applications, "Moorwick", "9");
    // Moves the installed copy away and returns its new place. perform() needs that path to bring
    // the copy back if the final move fails.
    auto toTrash = [&](const fs::path&) -> std::optional<fs::path> {
        const fs::path away = trash / "Moorwick";
        fs::rename(applications / "Moorwick", away);
        return away;
    };

    const fs::path destination = asFolderPath(applications / "Moorwick");
    EXPECT_EQ(ApplicationsCopy::perform(Plan::copy(destination, true), source, toTrash), destination);
    EXPECT_EQ(ApplicationsCopy::build(destination), 10);
    EXPECT_EQ(ApplicationsCopy::build(trash / "Moorwick"), 9);
    EXPECT_EQ(entriesOf(applications.path()), std::vector<std::string>{"Moorwick"});

    // The final move fails (the staged copy is gone by then): the older copy comes back.
    fs::remove_all(trash / "Moorwick");
    // Build 9 is installed again, so the 9 read below can be told from the 10 of the source. The
    // trash had to be emptied first, because renaming a folder onto one that has content fails.
    makeBundle(applications, "Moorwick", "9");
    auto toTrashAndLoseTheStage = [&](const fs::path& entry) -> std::optional<fs::path> {
        std::optional<fs::path> away = toTrash(entry);
        // entriesOf returns a finished list, so removing entries during the loop does not disturb
        // it.
        for (const std::string& name : entriesOf(applications.path())) {
            if (name.starts_with(".Moorwick.")) fs::remove_all(applications / name);
        }
        return away;
    };
    EXPECT_THROW(ApplicationsCopy::perform(Plan::copy(destination, true), source, toTrashAndLoseTheStage),
                 std::exception);
    EXPECT_EQ(ApplicationsCopy::build(destination), 9);
    EXPECT_EQ(entriesOf(applications.path()), std::vector<std::string>{"Moorwick"});

    // A failed trash leaves the destination and no staged copy.
    auto refuse = [](const fs::path&) -> std::optional<fs::path> { throw std::runtime_error("no trash"); };
    // The error thrown by the trash function itself reaches the caller, and the staged copy is
    // removed on the way.
    EXPECT_THROW(ApplicationsCopy::perform(Plan::copy(destination, true), source, refuse), std::runtime_error);
    EXPECT_EQ(entriesOf(applications.path()), std::vector<std::string>{"Moorwick"});

    // Not replacing, and something turned up at the destination: nothing is replaced.
    EXPECT_THROW(ApplicationsCopy::perform(Plan::copy(destination, false), source, refuse), std::exception);
    // Still 9 and not the source's 10: with replacing false, the copy that turned up stays.
    EXPECT_EQ(ApplicationsCopy::build(destination), 9);
    EXPECT_EQ(entriesOf(applications.path()), std::vector<std::string>{"Moorwick"});
}

TEST(ApplicationsCopyTests, ACopyWithoutABuildNumberIsRefusedBeforeAnythingIsTouched) {
    TempDir downloads{"apps-copy"};
    TempDir applications{"apps-copy"};
    // plan() answers copy for a source without a build, so the refusal has to come from perform().
    const fs::path source = makeBundle(downloads, "Moorwick", std::nullopt);
    makeBundle(applications, "Moorwick", "9");
    // Stays 0 only if the refusal comes before the old copy is given away.
    int discards = 0;
    auto count = [&](const fs::path&) -> std::optional<fs::path> {
        ++discards;
        return std::nullopt;
    };
    try {
        ApplicationsCopy::perform(Plan::copy(asFolderPath(applications / "Moorwick"), true), source, count);
        FAIL() << "a copy without a build number was copied";
    } catch (const ApplicationsCopy::NotAnApp& error) {
        EXPECT_STREQ(error.what(), "This copy of Moorwick isn’t a complete app.");
    }
    EXPECT_EQ(discards, 0);
    EXPECT_EQ(entriesOf(applications.path()), std::vector<std::string>{"Moorwick"});
    // Opening what is there touches nothing either.
    EXPECT_EQ(ApplicationsCopy::perform(Plan::openExisting(asFolderPath(applications / "Moorwick")), source, count),
              asFolderPath(applications / "Moorwick"));
    EXPECT_FALSE(ApplicationsCopy::isSigned(applications / "Moorwick", testIdentifier, "TEAM"));
}

}  // namespace
}  // namespace kestrow::testing
