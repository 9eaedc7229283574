// The small pieces of the provider kit: the context's own folders and storage root, the
// three-way file lookups, waiting files and the plan-usage file cache.

#include "KestrowProviders/Kit/FileLookups.h"
#include "KestrowProviders/Kit/PlanUsageFiles.h"
#include "KestrowProviders/Kit/ProviderContext.h"
#include "KestrowProviders/Kit/WaitingFiles.h"

#include "KestrowCore/System/SystemFileSystem.h"
#include "tests/KestrowProviders/ProviderTestContext.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ProviderContextOwnFolders, isATextualTestOfTheFolderAndWhatLiesBelowIt) {
    auto context = testing::providerContext("/home/me");
    context.ownFolders = {"/home/me/.local/share/Kestrow/console/", "/tmp/k"};
    const std::pair<std::optional<fs::path>, bool> cases[] = {
        {fs::path("/home/me/.local/share/Kestrow/console"), true},
        {fs::path("/home/me/.local/share/Kestrow/console/x/y/"), true},
        {fs::path("/home/me/./.local/share/Kestrow/other/../console//x"), true},
        {fs::path("/home/me/.local/share/Kestrow/console2"), false},
        // Folders on this computer's file systems differ by case.
        {fs::path("/home/me/.local/share/kestrow/console"), false},
        // There is no /private alias of /tmp here.
        {fs::path("/private/tmp/k"), false},
        {fs::path("/tmp/k/../k/session"), true},
        {std::nullopt, false},
    };
    for (const auto& [url, own] : cases) {
        EXPECT_EQ(context.isOwnFolder(url), own) << (url ? url->string() : "none");
    }
    context.ownFolders.clear();
    EXPECT_FALSE(context.isOwnFolder(fs::path("/tmp/k")));
}

TEST(ProviderContextStorageRoot, comesFromAVariableThatIsSetAndNotEmpty) {
    auto context = testing::providerContext("/home/me", {{"CLAUDE_CONFIG_DIR", "/data/claude"}, {"EMPTY", ""}});
    EXPECT_EQ(context.storageRootOverride("CLAUDE_CONFIG_DIR"), fs::path("/data/claude/"));
    EXPECT_EQ(context.storageRootEnvironment("CLAUDE_CONFIG_DIR"),
              (Command::Environment{{"CLAUDE_CONFIG_DIR", "/data/claude"}}));
    for (const char* variable : {"EMPTY", "ABSENT"}) {
        EXPECT_EQ(context.storageRootOverride(variable), std::nullopt) << variable;
        EXPECT_TRUE(context.storageRootEnvironment(variable).empty()) << variable;
    }
    EXPECT_EQ(context.homeDirectory, fs::path("/home/me/"));
}

TEST(FileLookups, tellGoneFromUnknown) {
    TempDir dir;
    SystemFileSystem fileSystem;
    auto file = dir.write("a/file.jsonl", "x");
    dir.makeFolder("empty");

    ASSERT_NE(lookup(fileSystem, file).found(), nullptr);
    EXPECT_EQ(lookup(fileSystem, file).found()->size, 1u);
    EXPECT_TRUE(lookup(fileSystem, dir / "missing").isGone());
    EXPECT_TRUE(lookup(fileSystem, file / "below").isGone());

    ASSERT_NE(lookupFolder(fileSystem, dir / "empty/").listed(), nullptr);
    EXPECT_TRUE(lookupFolder(fileSystem, dir / "empty/").listed()->empty());
    EXPECT_TRUE(lookupFolder(fileSystem, dir / "gone/").isGone());
    // A file is there but does not list as a folder.
    EXPECT_TRUE(lookupFolder(fileSystem, file).isUnknown());
}

TEST(FileLookups, aFolderThatRefusesToListIsUnknownAndAFileBehindItToo) {
    TempDir dir;
    auto locked = dir.makeFolder("locked");
    dir.write("locked/inside/t.jsonl", "x");
    fs::permissions(locked, fs::perms::owner_all);
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);

    int code = testing::runAsNobody([&] {
        SystemFileSystem fileSystem;
        int folder = lookupFolder(fileSystem, locked).isUnknown() ? 0 : 1;
        int behind = lookup(fileSystem, locked / "inside/t.jsonl").isUnknown() ? 0 : 2;
        int gone = lookupFolder(fileSystem, dir / "gone/").isGone() ? 0 : 4;
        return folder | behind | gone;
    });
    EXPECT_EQ(code, 0);
}

TEST(WaitingFiles, waitsForTranscriptsInFoldersThatListAgain) {
    WaitingFiles waiting;
    waiting.note({"unsure"}, {"/p/-a/", "/p/-b"}, {{"one", "/p/-c"}});
    EXPECT_EQ(waiting.names, (std::set<std::string>{"unsure"}));
    EXPECT_EQ(waiting.folders, (std::set<std::string>{"/p/-a", "/p/-b"}));

    // -a lists again; -b still does not.
    waiting.note({}, {"/p/-b/"},
                 {{"inA", "/p/-a"}, {"belowA", "/p/-a/sub"}, {"sibling", "/p/-ab"}, {"inB", "/p/-b"}, {"inC", "/p/-c"}});
    EXPECT_EQ(waiting.names, (std::set<std::string>{"unsure", "inA", "belowA"}));
    EXPECT_EQ(waiting.folders, (std::set<std::string>{"/p/-b"}));

    // Unlisted twice in a row is not relisted.
    waiting.note({}, {"/p/-b"}, {{"inB", "/p/-b"}});
    EXPECT_EQ(waiting.names, (std::set<std::string>{"unsure", "inA", "belowA"}));
}

TEST(WaitingFiles, aFolderRecordedWithATrailingSlashStillMatches) {
    WaitingFiles waiting;
    waiting.folders = {"/p/-a/"};
    waiting.note({}, {}, {{"in", "/p/-a"}, {"below", "/p/-a/x"}, {"sibling", "/p/-ab"}});
    EXPECT_EQ(waiting.names, (std::set<std::string>{"in", "below"}));
    EXPECT_TRUE(waiting.folders.empty());
}

TEST(WaitingFiles, storesBothSetsAndRequiresBothOnReading) {
    WaitingFiles waiting{{"a", "b"}, {"/p/-x"}};
    Json json = waiting;
    EXPECT_EQ(json, Json::parse(R"({"names":["a","b"],"folders":["/p/-x"]})"));
    EXPECT_EQ(json.get<WaitingFiles>(), waiting);
    for (const char* text : {R"({"names":[]})", R"({"folders":[]})", R"({"names":[1],"folders":[]})", "[]"}) {
        EXPECT_ANY_THROW(Json::parse(text).get<WaitingFiles>()) << text;
    }
}

TEST(PlanUsageFiles, answersByStampAndKeepsTheLastReading) {
    PlanUsageFiles files;
    const fs::path url = "/home/me/.claude.json";
    const FileMetadata stamp{7, 100, dateFromSecondsSince1970(1000)};
    PlanUsage usage;
    usage.plan = "Max";

    EXPECT_FALSE(files.reading(url, stamp));
    EXPECT_EQ(files.lastReading(url), std::nullopt);
    files.store(url, {stamp, usage});
    ASSERT_TRUE(files.reading(url, stamp));
    EXPECT_EQ(files.reading(url, stamp)->reading, usage);
    for (const FileMetadata& changed : {FileMetadata{8, 100, stamp.modified}, FileMetadata{7, 101, stamp.modified},
                                        FileMetadata{7, 100, dateFromSecondsSince1970(1000.5)}}) {
        EXPECT_FALSE(files.reading(url, changed));
    }
    EXPECT_EQ(files.lastReading(url), usage);

    // An absent reading is a hit like any other.
    files.store(url, {stamp, std::nullopt});
    ASSERT_TRUE(files.reading(url, stamp));
    EXPECT_EQ(files.reading(url, stamp)->reading, std::nullopt);

    files.store("/other", {stamp, usage});
    files.keepOnly({"/other"});
    EXPECT_FALSE(files.reading(url, stamp));
    EXPECT_TRUE(files.reading("/other", stamp));
    files.keepOnly({});
    EXPECT_FALSE(files.reading("/other", stamp));
}

}  // namespace
}  // namespace kestrow
