/*
 * Feeds hand-made watch ticks to a mirror whose remote side is a local folder, and checks what it
 * lists, copies and forgets. Each test connects a session first and then calls receive with a
 * tick, the tables of what the listing holds, and a flag telling whether that listing is
 * authoritative. Records in the tick bring changes, while the tables show what is no longer there.
 * Listed files are copied after receive has returned, so tests wait for the sync before they read
 * such a copy.
 */
#include "KestrowCore/Mirror/Mirror.h"

#include "tests/KestrowCore/Mirror/MirrorTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kestrow {
namespace {

using testing::LocalMachine;
using Section = RemoteWatchSection;

// Describes an undisturbed full listing with no failed section. Tests that need a partial or
// failed tick change the returned value before sending it.
RemoteWatchTick fullTick(std::vector<RemoteWatchChange> changes, std::vector<std::string> denied = {}) {
    return {.number = 1, .isFull = true, .isComplete = true, .changes = std::move(changes), .denied = std::move(denied)};
}

// Fills only the file table. The small-file table stays empty, since the tests that use this
// helper send no small files.
Mirror::ListedTables listing(const std::vector<std::filesystem::path>& files) {
    Mirror::ListedTables tables;
    for (const auto& file : files) tables.files.insert(file.string());
    return tables;
}

std::set<std::string> keys(const MirrorState& state) {
    std::set<std::string> paths;
    for (const auto& [path, entry] : state.files) paths.insert(path);
    return paths;
}

TEST(MirrorListingTests, TheFirstFullTickListsTheFilesWhichAreCopiedAndThenTheFirstSyncIsDone) {
    LocalMachine machine;
    machine.mirror->connected(machine.session());
    const auto a = machine.dir.write("remote/.claude/projects/p/a.jsonl", "{\"a\":1}\n");
    const auto b = machine.dir.write("remote/.claude/projects/p/b.jsonl", "{\"b\":1}\n");
    testing::LogCapture log;
    // The value "1 2" and the path with a tab must each be skipped without spoiling the two good
    // records in the same tick.
    machine.mirror->receive(fullTick({LocalMachine::record(a), LocalMachine::record(b),
                                      RemoteWatchChange::set(Section::file, (machine.remote / "bad.jsonl").string(), "1 2"),
                                      RemoteWatchChange::set(Section::file, (machine.remote / "t\tab.jsonl").string(), "1 2 3")}),
                            listing({a, b}), true);
    // This snapshot is taken before the wait, so the listing must already be complete when receive
    // returns, whether or not a byte has been copied.
    const MirrorState listed = machine.mirror->state();
    EXPECT_TRUE(listed.hasCompleteListing);
    EXPECT_EQ(keys(listed), (std::set<std::string>{a.string(), b.string()})) << "a value or path that does not read is skipped";
    machine.mirror->waitForSync();
    EXPECT_EQ(machine.copied(a), "{\"a\":1}\n");
    EXPECT_EQ(machine.copied(b), "{\"b\":1}\n");
    EXPECT_TRUE(machine.mirror->state().isFirstSyncDone);
    // Both messages must come exactly once, so a repeat is as much a failure as a missing one.
    const auto messages = log.messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "mirror m1: a complete listing has arrived"), 1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "mirror m1: first sync done"), 1);

    // A line appended there arrives with the next tick's record; a second full listing notes nothing new.
    std::ofstream(a, std::ios::app) << "{\"a\":2}\n";
    // Clearing here limits the last check to the second tick, which has to copy the new line
    // without logging a message.
    log.clear();
    machine.mirror->receive(fullTick({LocalMachine::record(a)}), listing({a, b}), false);
    machine.mirror->waitForSync();
    EXPECT_EQ(machine.copied(a), "{\"a\":1}\n{\"a\":2}\n");
    EXPECT_TRUE(log.messages().empty());
}

TEST(MirrorListingTests, OnlyAnIntactFullListingTakesFilesForGoneAndNeverInADeniedFolder) {
    LocalMachine machine;
    machine.mirror->connected(machine.session());
    const auto kept = machine.dir.write("remote/.claude/projects/p/kept.jsonl", "1\n");
    const auto gone = machine.dir.write("remote/.claude/projects/p/gone.jsonl", "2\n");
    const auto hidden = machine.dir.write("remote/.claude/projects/q/hidden.jsonl", "3\n");
    // This is the folder of hidden.jsonl; the other two files lie in its sibling p and are not
    // touched by the denial.
    const std::string deniedFolder = (machine.remote.parent_path() / "q").string();
    machine.mirror->receive(fullTick({LocalMachine::record(kept), LocalMachine::record(gone), LocalMachine::record(hidden)}),
                            listing({kept, gone, hidden}), true);
    machine.mirror->waitForSync();
    const std::set<std::string> all{kept.string(), gone.string(), hidden.string()};
    ASSERT_EQ(keys(machine.mirror->state()), all);

    // The steps run in order on the same mirror, so each set in left is what remains after that
    // step and all those before it. The table sent along names only kept.jsonl each time, and the
    // steps differ in the tick and the flag.
    struct Step {
        const char* what;
        RemoteWatchTick tick;
        bool isAuthoritative;
        std::set<std::string> left;
    };
    // This tick is sent with the authoritative flag set, to show that the flag alone removes
    // nothing when the listing is not full.
    RemoteWatchTick partial = fullTick({}, {deniedFolder});
    partial.isFull = false;
    RemoteWatchTick fileFailed = fullTick({});
    fileFailed.failed = {Section::file};
    // Two rules remove unlisted files here. Once q is no longer reported as denied, hidden.jsonl
    // goes even without the authoritative flag. At that point gone.jsonl still stays, because its
    // folder was never denied and no removal record names it; it goes only with the authoritative
    // listing in the last step.
    const std::vector<Step> steps{
        {"a partial tick removes nothing and only adds denied folders", partial, true, all},
        {"a later full listing does not take an unlisted file for gone", fullTick({}, {deniedFolder}), false, all},
        {"a removal record inside a denied folder keeps the copy",
         fullTick({RemoteWatchChange::removed(Section::file, hidden.string())}, {deniedFolder}), false, all},
        {"a full listing whose file section failed removes nothing", fileFailed, true, all},
        {"a folder readable again loses what it no longer lists", fullTick({}), false, {kept.string(), gone.string()}},
        {"an authoritative listing loses everything it does not list", fullTick({}), true, {kept.string()}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        machine.mirror->receive(step.tick, listing({kept}), step.isAuthoritative);
        EXPECT_EQ(keys(machine.mirror->state()), step.left);
    }
    // The last tick reported no denied folder, so none may be left over from the earlier steps.
    EXPECT_TRUE(machine.mirror->state().deniedFolders.empty());
    EXPECT_THROW(machine.mirror->fileSystem()->read(gone), std::exception);
    EXPECT_EQ(machine.copied(kept), "1\n");

    // The table still names kept.jsonl here, yet the removal record wins over it.
    machine.mirror->receive(fullTick({RemoteWatchChange::removed(Section::file, kept.string())}), listing({kept}), false);
    EXPECT_TRUE(keys(machine.mirror->state()).empty()) << "a removal record outside denied folders removes the copy";
}

TEST(MirrorListingTests, SmallFilesFollowTheTableUnlessTheirSectionFailed) {
    LocalMachine machine;
    MirrorSession session = machine.session();
    // The extra pattern has to be in place before the session is handed to connected, so that
    // .json files directly in the root are taken as small files.
    session.roots.front().patterns.push_back({".", 1, "*.json", StoragePattern::Kind::small});
    machine.mirror->connected(session);
    const std::string root = (machine.dir / "remote/.claude").string();
    const std::string settings = root + "/settings.json", other = root + "/other.json";
    // The flag passed on is false each time, so what is dropped below is dropped without an
    // authoritative listing.
    const auto tick = [&](std::map<std::string, std::string> small, std::vector<RemoteWatchChange> changes, bool failed) {
        RemoteWatchTick read{.number = 1, .isFull = true, .isComplete = true, .changes = std::move(changes)};
        if (failed) read.failed = {Section::small};
        machine.mirror->receive(read, {.smallFiles = std::move(small)}, false);
    };
    tick({{root + "//settings.json", "{\"a\":1}"}, {other, "{}"}}, {}, false);
    EXPECT_EQ(machine.copied(settings), "{\"a\":1}") << "a key in another spelling is the same file";
    EXPECT_EQ(machine.copied(other), "{}");

    // With the section failed the table is incomplete: only the tick's own records are written, nothing dropped.
    tick({}, {RemoteWatchChange::set(Section::small, settings, "{\"a\":2}")}, true);
    // The record changes settings.json, while other.json, missing from the empty table, keeps its
    // text.
    EXPECT_EQ(machine.copied(settings), "{\"a\":2}");
    EXPECT_EQ(machine.copied(other), "{}");

    // With the section read properly again the table is complete, so a missing name now means the
    // file is gone. Unlike ordinary files, small ones need no authoritative listing for that.
    tick({{settings, "{\"a\":2}"}}, {}, false);
    EXPECT_EQ(keys(machine.mirror->state()), std::set<std::string>{settings});
    EXPECT_THROW(machine.mirror->fileSystem()->read(std::filesystem::path(other)), std::exception);
}

}  // namespace
}  // namespace kestrow
