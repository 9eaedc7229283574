/*
 * Checks that a mirror's state comes back unchanged from its JSON text, and that loading it from
 * disk brings the state and the copies into agreement. The JSON tests work on text alone, while
 * the file tests save into a machine's folder and load from there. A load compares each recorded
 * copy with the real file, then cuts it, keeps it or forgets it, and deletes files that no entry
 * names. A state that cannot be used costs the whole mirror folder and is logged, whereas a first
 * start without a state file stays silent.
 */
#include "KestrowCore/Mirror/MirrorPath.h"
#include "KestrowCore/Mirror/MirrorStateFile.h"
#include "KestrowCore/Mirror/MirrorStateJson.h"
#include "KestrowBase/Json.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>

namespace kestrow {
namespace {

// Fills the state with values that a careless encoding would change: inodes too large for a signed
// 64-bit number, fractions such as 0.1 + 0.2 and 1.0 / 3.0 that need all their digits, a negative
// time and a letter outside ASCII. A new field of the state should get a telling value here too.
MirrorState fullState() {
    MirrorState state = MirrorState::fresh("m1");
    state.hasCompleteListing = true;
    state.roots = {{"claude", "/home/a/.claude", {{"projects", 2, "*.jsonl", "appendOnly"}, {".", 1, "x.json", "small"}}}};
    state.retiredRoots = {{"codex", "/old", {}}};
    state.executables["/usr/bin/claude"] = {18446744073709551615ull, 5, 1700000000.25};
    MirrorState::Entry entry{.kind = "appendOnly", .listed = MirrorState::Stat{9223372036854775808ull, 40, 0.1 + 0.2}};
    entry.copy = MirrorState::Copy{40, 9223372036854775808ull, 1.0 / 3.0, 12, 1700000000.123456789};
    entry.incoming = MirrorState::Incoming{"A.part", 3, 7, -1.5};
    entry.failures = 2;
    entry.awaitedByFirstSync = true;
    state.files["/home/a/.claude/projects/p/s.jsonl"] = entry;
    // This entry leaves out listing, copy and incoming, so the test can see that absent values
    // produce no key.
    state.files["/home/a/.claude/x.json"] = MirrorState::Entry{.kind = "small", .small = "{\"a\":\"é\"}", .needsWhole = true};
    state.deniedFolders = {"/home/a/.claude/projects/locked"};
    state.existingFolders = {"/home/a/.claude/projects", "/home/a/.claude/projects/p"};
    return state;
}

TEST(MirrorStateJsonTests, EveryFieldReadsBackExactlyAndNoneIsWrittenAsNull) {
    const MirrorState state = fullState();
    const std::string text = MirrorStateJson::encode(state);
    EXPECT_EQ(MirrorStateJson::decode(text), state);
    // Absent values are left out instead of written as null, which the decoder would refuse.
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // The digits must appear in full. Passed through a double, 18446744073709551615 would round up
    // to 18446744073709551616 and name another inode.
    EXPECT_NE(text.find("9223372036854775808"), std::string::npos);
    EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
    const Json json = *json::parse(text);
    const Json& small = json["files"]["/home/a/.claude/x.json"];
    for (const char* key : {"listed", "copy", "incoming"}) EXPECT_FALSE(small.contains(key)) << key;

    MirrorState listed = fullState();
    // This flag belongs to the running process: even when saved as true it has to come back false,
    // since nothing has been listed since that load.
    listed.listedSinceLoad = true;
    EXPECT_EQ(MirrorStateJson::decode(MirrorStateJson::encode(listed))->listedSinceLoad, false);
}

TEST(MirrorStateJsonTests, KeysThatMustBeThereAndValuesThatDoNotFit) {
    const Json good = *json::parse(MirrorStateJson::encode(fullState()));
    const std::string entry = "/home/a/.claude/projects/p/s.jsonl";
    struct Change {
        std::string what;
        std::function<void(Json&)> change;
        bool reads;
    };
    // Unknown keys and missing optional parts are accepted; a missing required key or a value that
    // does not fit refuses the whole state, not just its entry. The number 1.9e19 is just past the
    // unsigned 64-bit range, and 9223372036854775808 is one more than a signed size can hold. A
    // null is refused where an absent key would be fine, and 1 does not pass for true.
    const std::vector<Change> changes{
        {"unknown keys", [&](Json& j) { j["later"] = 1; j["files"][entry]["later"] = true; }, true},
        {"no folder sets or retired roots", [](Json& j) { j.erase("deniedFolders"); j.erase("existingFolders"); j.erase("retiredRoots"); }, true},
        {"entry without optionals", [&](Json& j) { for (auto k : {"listed", "copy", "incoming", "small"}) j["files"][entry].erase(k); }, true},
        {"copy without remote time", [&](Json& j) { j["files"][entry]["copy"].erase("remoteModified"); }, true},
        {"no files", [](Json& j) { j.erase("files"); }, false},
        {"no executables", [](Json& j) { j.erase("executables"); }, false},
        {"no roots", [](Json& j) { j.erase("roots"); }, false},
        {"no machine", [](Json& j) { j.erase("machine"); }, false},
        {"no version", [](Json& j) { j.erase("version"); }, false},
        {"no first-sync flag", [](Json& j) { j.erase("isFirstSyncDone"); }, false},
        {"entry without failures", [&](Json& j) { j["files"][entry].erase("failures"); }, false},
        {"entry without needsWhole", [&](Json& j) { j["files"][entry].erase("needsWhole"); }, false},
        {"entry without awaitedByFirstSync", [&](Json& j) { j["files"][entry].erase("awaitedByFirstSync"); }, false},
        {"negative inode", [&](Json& j) { j["files"][entry]["listed"]["inode"] = -1; }, false},
        {"inode past 64 bits", [&](Json& j) { j["files"][entry]["listed"]["inode"] = 1.9e19; }, false},
        {"size past int64", [&](Json& j) { j["files"][entry]["listed"]["size"] = 9223372036854775808ull; }, false},
        {"flag as a number", [](Json& j) { j["hasCompleteListing"] = 1; }, false},
        {"a null optional", [&](Json& j) { j["files"][entry]["small"] = nullptr; }, false},
        {"depth as text", [](Json& j) { j["roots"][0]["patterns"][0]["depth"] = "2"; }, false},
    };
    for (const auto& change : changes) {
        // Each change starts from a new copy of the good state, so the cases do not build on each
        // other.
        Json json = good;
        change.change(json);
        EXPECT_EQ(MirrorStateJson::decode(json.dump()).has_value(), change.reads) << change.what;
    }
    // Valid JSON that is not an object and text that breaks off both give an empty result rather
    // than an exception.
    EXPECT_FALSE(MirrorStateJson::decode("[]"));
    EXPECT_FALSE(MirrorStateJson::decode("{\"version\":1"));
}

// Lays out a machine's folder as the loader expects it, with the mirror inside the folder that
// holds the state file. The members are initialised in the order written, each path from the one
// before, so that order must stay.
struct StateFileMachine {
    testing::TempDir dir{"mirror-state"};
    std::filesystem::path folder = dir / "machines/m1";
    std::filesystem::path mirror = folder / "mirror";

    std::filesystem::path copyOf(const std::string& path) const { return mirror / MirrorPath::copyName(path); }
    std::filesystem::path write(const std::filesystem::path& file, const std::string& text) const {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    static std::uint64_t inodeOf(const std::filesystem::path& file) {
        struct stat status {};
        ::stat(file.c_str(), &status);
        return status.st_ino;
    }
    // The recorded length is separate from the text on purpose, so a test can make a file longer
    // or shorter than the state claims. The local inode is the real one, because a load compares
    // it.
    MirrorState::Entry copied(const std::string& kind, const std::string& path, const std::string& text,
                              std::int64_t recorded) const {
        const auto file = write(copyOf(path), text);
        MirrorState::Entry entry{.kind = kind, .listed = MirrorState::Stat{1, recorded, 0}};
        entry.copy = MirrorState::Copy{recorded, 1, 0, inodeOf(file), std::nullopt};
        if (kind == "small") entry.small = text;
        return entry;
    }
    MirrorState load() const { return MirrorStateFile::load("m1", folder, mirror); }
};

TEST(MirrorStateFileTests, ALoadCutsLongerCopiesForgetsBadOnesAndSweepsTheRest) {
    StateFileMachine machine;
    MirrorState state = MirrorState::fresh("m1");
    // This file has 100 bytes more than recorded and can be cut back to the 40 that are known. The
    // next two are one byte short, and missing bytes cannot be made up, so those copies are given
    // up.
    state.files["/r/longer"] = machine.copied("appendOnly", "/r/longer", std::string(140, 'a'), 40);
    state.files["/r/shorter"] = machine.copied("appendOnly", "/r/shorter", "abc", 4);
    state.files["/r/small"] = machine.copied("small", "/r/small", "ab", 3);
    state.files["/r/exact"] = machine.copied("whole", "/r/exact", "12345", 5);
    state.files["/r/other"] = machine.copied("appendOnly", "/r/other", "xyz", 3);
    // The same length under another inode is another file.
    std::filesystem::rename(machine.write(machine.dir / "replacement", "xyz"), machine.copyOf("/r/other"));
    state.files["/r/missing"] = MirrorState::Entry{.kind = "appendOnly", .copy = MirrorState::Copy{1, 1, 0, 1, std::nullopt}};
    // Partial fetches follow the same rule: 110 bytes on disk against 10 recorded are cut to 10.
    machine.write(machine.mirror / ".incoming/in.part", std::string(110, 'i'));
    state.files["/r/exact"].incoming = MirrorState::Incoming{"in.part", 2, 10, 0};
    // Only the partial fetch is lost here; the copy in the same entry has to survive.
    state.files["/r/longer"].incoming = MirrorState::Incoming{"gone.part", 2, 10, 0};
    // No entry names this file or the next one. The second lies two folders deep, so the emptied
    // folders must go as well.
    machine.write(machine.mirror / ".incoming/stray.part", "s");
    machine.write(machine.mirror / "deep/er/stray", "s");
    ASSERT_TRUE(MirrorStateFile::save(state, machine.folder));

    testing::LogCapture log;
    const MirrorState loaded = machine.load();
    // These repairs are ordinary work after an interrupted run and must not be logged.
    EXPECT_TRUE(log.messages().empty());
    EXPECT_EQ(std::filesystem::file_size(machine.copyOf("/r/longer")), 40u);
    // The inode in the state must be that of the file as it is after the cut, or the next load
    // would take the copy for another file.
    EXPECT_EQ(loaded.files.at("/r/longer").copy->localInode, StateFileMachine::inodeOf(machine.copyOf("/r/longer")));
    EXPECT_FALSE(loaded.files.at("/r/longer").incoming);
    // The whole entry is compared, so neither its copy nor its partial fetch may have changed in
    // any field.
    EXPECT_EQ(loaded.files.at("/r/exact"), state.files.at("/r/exact"));
    EXPECT_EQ(std::filesystem::file_size(machine.mirror / ".incoming/in.part"), 10u);
    // State and disk must agree: the copy is forgotten and its file deleted. The entries
    // themselves stay, as the size check below shows, so the files are still known and can be
    // fetched again.
    for (const char* gone : {"/r/shorter", "/r/other", "/r/missing", "/r/small"}) {
        EXPECT_FALSE(loaded.files.at(gone).copy) << gone;
        EXPECT_FALSE(std::filesystem::exists(machine.copyOf(gone))) << gone;
    }
    // The text has to go along with the copy, because a small entry that still holds its text
    // counts as caught up.
    EXPECT_FALSE(loaded.files.at("/r/small").small);
    EXPECT_EQ(loaded.files.size(), state.files.size());
    EXPECT_FALSE(std::filesystem::exists(machine.mirror / ".incoming/stray.part"));
    EXPECT_FALSE(std::filesystem::exists(machine.mirror / "deep"));
    // The sweep removes emptied folders inside the mirror but not the mirror folder itself.
    EXPECT_TRUE(std::filesystem::exists(machine.mirror));
}

TEST(MirrorStateFileTests, AStateThatDoesNotFitStartsOverAndDeletesTheCopies) {
    const std::string line = "mirror m1: its state is missing or unreadable; the mirror is fetched again";
    {
        StateFileMachine machine;
        testing::LogCapture log;
        EXPECT_EQ(machine.load(), MirrorState::fresh("m1"));
        EXPECT_TRUE(log.messages().empty()) << "a first start says nothing";
    }
    // Both are well-formed and save without complaint; the load refuses them for a version it does
    // not take or a machine other than the m1 asked for.
    const std::vector<std::pair<std::string, std::function<void(MirrorState&)>>> unfit{
        {"version 2", [](MirrorState& s) { s.version = 2; }},
        {"another machine", [](MirrorState& s) { s.machine = "m2"; }},
    };
    for (const auto& [what, change] : unfit) {
        StateFileMachine machine;
        MirrorState state = MirrorState::fresh("m1");
        // A real copy on disk is needed here, so that the deletion of the mirror folder can be
        // observed.
        state.files["/r/a"] = machine.copied("appendOnly", "/r/a", "abc", 3);
        change(state);
        ASSERT_TRUE(MirrorStateFile::save(state, machine.folder));
        testing::LogCapture log;
        EXPECT_EQ(machine.load(), MirrorState::fresh("m1")) << what;
        EXPECT_EQ(log.messages(), std::vector<std::string>{line}) << what;
        EXPECT_FALSE(std::filesystem::exists(machine.mirror)) << what;
        // Only the copies are deleted; the refused state file stays where it is.
        EXPECT_TRUE(std::filesystem::exists(machine.folder / MirrorStateFile::fileName)) << what;
    }
    // Text that is not JSON ends the same way as an unfit state: a fresh state and the same single
    // message.
    StateFileMachine garbled;
    garbled.write(garbled.folder / MirrorStateFile::fileName, "{not json");
    testing::LogCapture log;
    EXPECT_EQ(garbled.load(), MirrorState::fresh("m1"));
    EXPECT_EQ(log.messages(), std::vector<std::string>{line});
}

TEST(MirrorStateFileTests, ASaveThatCannotBeWrittenLogsAndKeepsTheOldFile) {
    StateFileMachine machine;
    ASSERT_TRUE(MirrorStateFile::save(fullState(), machine.folder));
    const std::string before = machine.dir.read("machines/m1/mirror-state.json");
    // A plain file stands where a folder would be needed, so creating anything below it must fail
    // whatever rights the test runs with.
    machine.write(machine.dir / "file", "x");
    testing::LogCapture log;
    EXPECT_FALSE(MirrorStateFile::save(fullState(), machine.dir / "file/below"));
    // Asserted rather than expected, because the next line reads the first message.
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(log.messages()[0].starts_with("mirror m1: the state could not be saved: ")) << log.messages()[0];
    EXPECT_EQ(machine.dir.read("machines/m1/mirror-state.json"), before);
}

}  // namespace
}  // namespace kestrow
