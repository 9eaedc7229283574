/*
 * Checks the mirror's own bookkeeping with no machine behind it: what a connection keeps or resets
 * when its roots stay or change, what readers get before a listing, what erasing removes and when
 * saves run. The fixture ties a mirror to a temp folder and a clock that moves only when told to.
 * The connection test reads the state back from disk, so it sees what a new mirror on the same
 * folder would load.
 */
#include "KestrowCore/Mirror/Mirror.h"
#include "KestrowCore/Mirror/MirrorStateFile.h"
#include "KestrowModel/MirrorError.h"
#include "KestrowModel/RemoteError.h"

#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// Both providers get the same pattern, so the sets of roots in these tests differ only in
// provider, path and order.
MirroredRoot root(ProviderID provider, std::string path) {
    return {provider, std::move(path), {{"projects", 2, "*.jsonl", StoragePattern::Kind::appendOnly}}};
}

struct Machine {
    testing::TempDir dir{"mirror"};
    std::filesystem::path folder = dir / "machines/m1";
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    // Has to come after the folder and the clock, which make() uses and which are initialised in
    // the order they are declared.
    std::shared_ptr<Mirror> mirror = make();

    // Calling it again gives a second mirror on the same folder and clock, as after a restart.
    std::shared_ptr<Mirror> make() {
        return std::static_pointer_cast<Mirror>(Mirror::factory(Mirror::Tuning::standard(), clock)(*MachineID::fromRawValue("m1"), folder));
    }
    MirrorState saved() const { return MirrorStateFile::load("m1", folder, folder / "mirror"); }
    static MirrorSession session(std::vector<MirroredRoot> roots) {
        MirrorSession session;
        session.roots = std::move(roots);
        return session;
    }
};

// What a connection says about its roots (a session without a machine behind it also says it
// cannot watch).
std::vector<std::string> rootLines(const testing::LogCapture& log) {
    std::vector<std::string> lines;
    for (const std::string& message : log.messages()) {
        if (message.find("roots") != std::string::npos) lines.push_back(message);
    }
    return lines;
}

TEST(MirrorTests, AConnectionKeepsTheFlagsOfTheSameRootsAndRetiresTheOnesItNoLongerHas) {
    Machine machine;
    // The doubled and trailing slashes go when the path is stored, so this root equals the plain
    // "/h/.claude" used further down.
    const auto first = Machine::session({root(ProviderID::claude, "/h//.claude/"), root(ProviderID::codex, "/h/.codex")});
    testing::LogCapture log;
    MirrorSession withPrograms = first;
    withPrograms.executables = {{"/usr/bin/../bin/claude", {9, 100, dateFromSecondsSince1970(5)}},
                                {"/usr/bin/claude", {8, 1, dateFromSecondsSince1970(6)}}};
    machine.mirror->connected(withPrograms);
    const MirrorState state = machine.saved();
    ASSERT_EQ(state.roots.size(), 2u);
    EXPECT_EQ(state.roots[0], (MirrorState::Root{"claude", "/h/.claude", {{"projects", 2, "*.jsonl", "appendOnly"}}}));
    EXPECT_EQ(state.executables.size(), 1u) << "two spellings of one path give one record";
    // Going from no roots to two counts as a change, so the very first connection logs this line
    // as well.
    EXPECT_EQ(rootLines(log), std::vector<std::string>{"mirror m1: its roots changed; everything is pending until a full listing"});

    machine.mirror->disconnected();
    // Flags a complete listing would have set survive a connection with the same roots.
    auto listed = machine.saved();
    listed.hasCompleteListing = listed.isFirstSyncDone = true;
    ASSERT_TRUE(MirrorStateFile::save(listed, machine.folder));
    // The flags were edited in the file alone, so a new mirror is needed to load them.
    machine.mirror = machine.make();
    log.clear();
    machine.mirror->connected(first);
    EXPECT_TRUE(machine.saved().hasCompleteListing);
    EXPECT_TRUE(rootLines(log).empty());

    machine.mirror->connected(Machine::session({root(ProviderID::codex, "/h/.codex"), root(ProviderID::claude, "/h/.claude")}));
    EXPECT_FALSE(machine.saved().hasCompleteListing) << "another order is another set of roots";
    // Both roots are still present after the swap, so the listing flag is reset but nothing is
    // retired.
    EXPECT_TRUE(machine.saved().retiredRoots.empty());
    // Dropping codex retires "/h/.codex"; moving claude to "/other" then retires "/h/.claude"
    // behind it.
    machine.mirror->connected(Machine::session({root(ProviderID::claude, "/h/.claude")}));
    machine.mirror->connected(Machine::session({root(ProviderID::claude, "/other")}));
    std::vector<std::string> retired;
    for (const auto& r : machine.saved().retiredRoots) retired.push_back(r.path);
    EXPECT_EQ(retired, (std::vector<std::string>{"/h/.codex", "/h/.claude"}));
    // A root that comes back leaves the retired list, and the "/other" it replaces joins at the
    // end.
    machine.mirror->connected(Machine::session({root(ProviderID::claude, "/h/.claude")}));
    retired.clear();
    for (const auto& r : machine.saved().retiredRoots) retired.push_back(r.path);
    EXPECT_EQ(retired, (std::vector<std::string>{"/h/.codex", "/other"}));
}

TEST(MirrorTests, TheReadingSideAnswersFromTheCopiesAndRefreshNeedsAConnection) {
    Machine machine;
    EXPECT_THROW(machine.mirror->refreshNow(), RemoteError);
    // Written out instead of using EXPECT_THROW because the error's value, with the path asked
    // for, is compared as well.
    try {
        machine.mirror->fileSystem()->contentsOfDirectory("/h/.claude");
        ADD_FAILURE() << "answered before any listing";
    } catch (const MirrorError& error) {
        EXPECT_EQ(error, MirrorError::pending("/h/.claude"));
    }
    EXPECT_FALSE(machine.mirror->processInspector()->isAnswering());
    auto progress = machine.mirror->progress();
    EXPECT_EQ(progress.next(), MirrorProgress{});
}

TEST(MirrorTests, ErasingTakesTheStateFileBeforeTheCopies) {
    Machine machine;
    machine.mirror->connected(Machine::session({root(ProviderID::claude, "/h/.claude")}));
    // Planted by hand, as no sync runs here to make a copy that erasing could remove.
    machine.dir.write("machines/m1/mirror/0123456789abcdef/a.jsonl", "x");
    testing::LogCapture log;
    machine.mirror->erase();
    EXPECT_FALSE(std::filesystem::exists(machine.folder / "mirror-state.json"));
    EXPECT_FALSE(std::filesystem::exists(machine.folder / "mirror"));
    EXPECT_EQ(machine.mirror->state(), MirrorState::fresh("m1"));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"mirror m1: deleted"});
    log.clear();
    machine.mirror->erase();
    EXPECT_EQ(log.messages(), std::vector<std::string>{"mirror m1: deleted"}) << "nothing there is no failure";
}

TEST(MirrorTests, SavesRunAtTheEarliestDeadlineAskedForAndOnce) {
    Machine machine;
    const auto file = machine.folder / "mirror-state.json";
    machine.mirror->markDirty(MirrorSaveUrgency::routine);
    // The save must be asleep on the clock before time moves, or its deadline would be counted
    // from the later time.
    machine.clock->waitForSleepers(1);
    machine.clock->advance(10s);
    machine.mirror->markDirty(MirrorSaveUrgency::soon);
    machine.clock->waitForSleepers(1);
    // The soon save was asked for at 10 s. There is no file at 14 s and there is one at 15 s, so
    // its delay is five seconds and it runs ahead of the routine save asked for at 0 s.
    machine.clock->advance(4s);
    EXPECT_FALSE(std::filesystem::exists(file));
    machine.clock->advance(1s);
    EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(file); }));
    // The routine save was replaced by the soon one: nothing is left waiting.
    EXPECT_TRUE(testing::eventually([&] { return machine.clock->sleeperCount() == 0; }));
    machine.mirror->markDirty(MirrorSaveUrgency::soon);
    machine.clock->waitForSleepers(1);
    machine.mirror->markDirty(MirrorSaveUrgency::routine);
    machine.mirror->save();
    EXPECT_TRUE(std::filesystem::exists(file));
    // Removed so that the file can only come back through a save that runs after this point.
    std::filesystem::remove(file);
    machine.clock->advance(10s);
    // The clock is not moved after this request, so an immediate save must not wait for it.
    machine.mirror->markDirty(MirrorSaveUrgency::immediate);
    EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(file); }));
}

}  // namespace
}  // namespace kestrow
