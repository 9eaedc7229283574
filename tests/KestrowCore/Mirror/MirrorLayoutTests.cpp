/*
 * Pins down how remote paths are split, compared and turned into copy names, how patterns decide
 * which files and folders matter, and how a state answers for denial, retirement, completeness and
 * progress. The tests build states by hand and question them directly, with no session or remote
 * machine. The last test wraps a state in a table that answers folder lookups from an index. That
 * index goes stale with each update, so the expectations there depend on the order of the updates
 * before them.
 */
#include "KestrowCore/Mirror/MirrorLayout.h"
#include "KestrowCore/Mirror/MirrorPath.h"
#include "KestrowCore/Mirror/MirrorTable.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using Parts = std::vector<std::string>;

TEST(MirrorPathTests, ComponentsRelativePathsAndCopyNames) {
    // Empty parts and "." vanish and ".." takes away the part before it, so the first path loses c
    // and leaves a, b, d. A ".." with nothing before it is dropped, and a missing leading slash
    // makes no difference.
    const std::vector<std::pair<std::string, Parts>> components{
        {"/a//b/./c/../d/", {"a", "b", "d"}}, {"/../x", {"x"}}, {"/", {}}, {"", {}}, {"a/b", {"a", "b"}}};
    for (const auto& [path, expected] : components) EXPECT_EQ(MirrorPath::components(path), expected) << path;

    struct Relative {
        std::string path, root;
        std::optional<Parts> expected;
    };
    // The comparison goes by whole parts after normalising: "/rx/a" shares only characters with
    // "/r", and "/r/../x" ends up outside it, so both give nullopt. The root itself gives an empty
    // list, which callers must keep apart from nullopt.
    const std::vector<Relative> relatives{{"/r/a", "/r/", Parts{"a"}},
                                          {"/r", "/r", Parts{}},
                                          {"/rx/a", "/r", std::nullopt},
                                          {"/r/../x", "/r", std::nullopt},
                                          {"/x", "/", Parts{"x"}}};
    for (const auto& relative : relatives) {
        EXPECT_EQ(MirrorPath::relative(relative.path, relative.root), relative.expected) << relative.path;
    }

    // The prefix depends on the normalised parent folder alone: both spellings of /data/logs share
    // it, and so do two different files in that folder. The file name follows unchanged, spaces
    // and quotes included.
    const std::vector<std::pair<std::string, std::string>> copies{
        {"/data/logs/s1.jsonl", "c857b80c5caa6b83/s1.jsonl"},
        {"/data//logs/./s1.jsonl", "c857b80c5caa6b83/s1.jsonl"},
        {"/s2.log", "8a5edab282632443/s2.log"},
        {"/data/logs/name with \"quotes\"", "c857b80c5caa6b83/name with \"quotes\""}};
    for (const auto& [path, name] : copies) EXPECT_EQ(MirrorPath::copyName(path), name) << path;
    EXPECT_EQ(MirrorPath::normal("/a//b/../c/"), "/a/c");
    EXPECT_EQ(MirrorPath::normal("/.."), "/");
}

// The first field is the same for each root made here, so these tests tell roots apart by path and
// patterns alone.
MirrorState::Root root(std::string path, std::vector<MirrorState::Pattern> patterns) {
    return {"claude", std::move(path), std::move(patterns)};
}

TEST(MirrorLayoutTests, FilesMatchTheirPatternAndFoldersOnTheWayMayContainThem) {
    // The number in a pattern is the exact depth below its folder. With 2 under projects,
    // p/x.jsonl matches, while x.jsonl (one part) and p/q/x.jsonl (three parts) do not. The folder
    // "." with depth 1 means files directly in the root, and depth 0 matches nothing in /z/x.
    const MirrorLayout layout{{root("/r", {{"projects", 2, "*.jsonl", "appendOnly"}, {".", 1, "*.json", "small"}}),
                               root("/z", {{"x", 0, "*", "whole"}})}};
    const std::vector<std::pair<std::string, std::optional<std::string>>> files{
        {"/r/projects/p/x.jsonl", "appendOnly"},
        {"/r//projects/p/.hidden.jsonl", "appendOnly"},
        {"/r/projects/x.jsonl", std::nullopt},
        {"/r/projects/p/q/x.jsonl", std::nullopt},
        {"/r/projects/p/x.txt", std::nullopt},
        {"/r/settings.json", "small"},
        {"/r", std::nullopt},
        {"/z/x/a", std::nullopt}};
    for (const auto& [path, kind] : files) {
        const auto match = layout.match(path);
        EXPECT_EQ(match ? std::optional(match->pattern.kind) : std::nullopt, kind) << path;
    }
    // A folder counts if a match could still lie below it. Files at depth 2 sit directly in
    // /r/projects/p, so one level further down is already too deep. "/" is false although /r lies
    // below it, because the answer covers only the roots and what is inside them.
    const std::vector<std::pair<std::string, bool>> folders{{"/r", true},           {"/r/projects", true},
                                                            {"/r/projects/p", true}, {"/r/projects/p/q", false},
                                                            {"/r/other", false},     {"/", false}};
    for (const auto& [folder, may] : folders) EXPECT_EQ(layout.mayContain(folder), may) << folder;
}

TEST(MirrorStateTests, DeniedRetiredAndCaughtUp) {
    MirrorState state;
    state.deniedFolders = {"/r/a"};
    // Denial covers the folder itself and what lies below it, by whole path parts: /r/ab merely
    // starts with the same characters as /r/a.
    EXPECT_TRUE(state.isDenied("/r/a"));
    EXPECT_TRUE(state.isDenied("/r/a/b"));
    EXPECT_FALSE(state.isDenied("/r/ab"));

    // The current root lies inside the retired one, so /r/current/x is under both. The current
    // root has to win, or live files would be treated as retired.
    state.roots = {root("/r/current", {})};
    state.retiredRoots = {root("/r", {})};
    EXPECT_TRUE(state.isRetired("/r/old/x"));
    EXPECT_FALSE(state.isRetired("/r/current/x"));
    EXPECT_FALSE(state.isRetired("/elsewhere"));

    // The listing here is fixed at inode 7 and 10 bytes, so the bytes argument alone decides
    // whether the copy is long enough, and the two times decide the rest.
    const auto entry = [](std::string kind, double copyTime, double listedTime, std::int64_t bytes = 10) {
        MirrorState::Entry entry{.kind = std::move(kind)};
        entry.listed = MirrorState::Stat{7, 10, listedTime};
        entry.copy = MirrorState::Copy{bytes, 7, copyTime, 1, std::nullopt};
        return entry;
    };
    // Whole files compare times by full seconds: 100.9 and 100.2 both fall in second 100, while
    // 101.0 is the next one.
    EXPECT_TRUE(entry("whole", 100.9, 100.2).isCaughtUp());
    EXPECT_FALSE(entry("whole", 100.9, 101.0).isCaughtUp());
    // For append-only files the length decides and the times are ignored: 10 of 10 bytes is enough
    // at times 1 and 500, 9 of 10 is not.
    EXPECT_TRUE(entry("appendOnly", 1, 500).isCaughtUp());
    EXPECT_FALSE(entry("appendOnly", 1, 500, 9).isCaughtUp());
    // When the remote time is recorded it replaces the copy's own time: 5 would not fit the listed
    // 100.2, but 100.7 does.
    auto remoteTimed = entry("whole", 5, 100.2);
    remoteTimed.copy->remoteModified = 100.7;
    EXPECT_TRUE(remoteTimed.isCaughtUp());
    // A small file needs neither listing nor copy to be caught up; holding its text in the entry
    // is what counts.
    MirrorState::Entry small{.kind = "small"};
    EXPECT_FALSE(small.isCaughtUp());
    small.small = "{}";
    EXPECT_TRUE(small.isCaughtUp());
    // Without a listing there is nothing to measure the copy against, so even a complete one is
    // not caught up.
    auto unlisted = entry("appendOnly", 1, 1);
    unlisted.listed.reset();
    EXPECT_FALSE(unlisted.isCaughtUp());
}

TEST(MirrorStateTests, ProgressCountsListedFilesOutsideRetiredRootsAndEveryCopiedByte) {
    MirrorState state;
    state.roots = {root("/r", {})};
    state.retiredRoots = {root("/old", {})};
    state.hasCompleteListing = true;
    const auto listed = [](std::int64_t size, std::optional<std::int64_t> copied) {
        MirrorState::Entry entry{.kind = "appendOnly", .listed = MirrorState::Stat{1, size, 0}};
        if (copied) entry.copy = MirrorState::Copy{*copied, 1, 0, 2, std::nullopt};
        return entry;
    };
    state.files["/r/a"] = listed(10, 10);
    state.files["/r/b"] = listed(10, 4);
    state.files["/r/b"].incoming = MirrorState::Incoming{"x.part", 1, 3, 0};
    state.files["/old/c"] = listed(5, 5);
    state.files["/r/s"] = MirrorState::Entry{.kind = "small", .copy = MirrorState::Copy{2, 1, 0, 3, std::nullopt}};
    // The file counts cover /r/a and /r/b, of which only /r/a is complete; /old/c is in a retired
    // root and /r/s has no listing. The byte sum takes them all, with the 3 incoming bytes of /r/b
    // on top of its 4 copied ones: 24 together.
    const MirrorProgress progress = state.progress();
    EXPECT_EQ(progress, (MirrorProgress{2, 1, 10 + 4 + 3 + 5 + 2, true, false}));
}

TEST(MirrorTableTests, TheFolderIndexKnowsWhatTheStateHoldsAndEveryUpdateDropsIt) {
    MirrorState state;
    state.roots = {root("/r", {{"projects", 2, "*.jsonl", "appendOnly"}})};
    state.files["/r/projects/p/x.jsonl"] = MirrorState::Entry{.kind = "appendOnly"};
    // The second folder lies outside the roots, so it must not turn up in the index.
    state.existingFolders = {"/r/projects/q", "/elsewhere/f"};
    // A denied path that a pattern matches is a file; one that none matches is a folder.
    state.deniedFolders = {"/r/projects/p/locked.jsonl", "/r/projects/p/x.jsonl/odd", "/r/projects/d"};
    MirrorTable table("/m", state);

    // The flag beside each name is true for a folder and false for a file.
    EXPECT_EQ(table.children("/r"), (MirrorTable::Children{{"projects", true}}));
    EXPECT_EQ(table.children("/r/projects"), (MirrorTable::Children{{"p", true}, {"q", true}, {"d", true}}));
    // x.jsonl is contributed once as a file and once on the way to a folder: it is a folder.
    EXPECT_EQ(table.children("/r/projects/p"), (MirrorTable::Children{{"locked.jsonl", false}, {"x.jsonl", true}}));
    // These give nullopt rather than an empty map: a folder with nothing known inside it, one
    // above the roots, and one outside them.
    EXPECT_EQ(table.children("/r/projects/q"), std::nullopt);
    EXPECT_EQ(table.children("/"), std::nullopt);
    EXPECT_EQ(table.children("/elsewhere"), std::nullopt);

    // An update that alters nothing still counts as a change, which is why the next one brings the
    // counter to 2.
    table.update([](MirrorState&) {});
    table.update([](MirrorState& state) { state.files["/r/projects/q/y.jsonl"] = MirrorState::Entry{.kind = "appendOnly"}; });
    EXPECT_EQ(table.changes(), 2u);
    EXPECT_EQ(table.children("/r/projects/q"), (MirrorTable::Children{{"y.jsonl", false}}));
    // The exception reaches the caller, but the roots stay cleared and the change is counted.
    // Index and layout must be dropped on this path too, or the checks below would still see the
    // old root.
    EXPECT_THROW(table.update([](MirrorState& state) -> int {
        state.roots.clear();
        throw std::runtime_error("stop");
    }), std::runtime_error);
    EXPECT_EQ(table.changes(), 3u);
    EXPECT_EQ(table.children("/r"), std::nullopt);
    EXPECT_FALSE(table.read([](const MirrorState&, const MirrorLayout& layout) { return layout.mayContain("/r"); }));
    EXPECT_EQ(table.copyURL("/data//logs/s1.jsonl"), "/m/c857b80c5caa6b83/s1.jsonl");
    EXPECT_EQ(table.incomingURL("u.part"), "/m/.incoming/u.part");
}

}  // namespace
}  // namespace kestrow
