#include "KestrowCore/Mirror/Mirror.h"
#include "KestrowCore/Mirror/MirrorStateFile.h"

#include "tests/KestrowCore/Mirror/MirrorTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <random>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::FailingShell;
using testing::LocalMachine;

TEST(MirrorSyncTests, AListedFileIsCopiedAndWhatIsAppendedToItFollows) {
    LocalMachine machine;
    machine.mirror->connected(machine.session());
    machine.mirror->noteCompleteListing();
    auto changes = machine.mirror->watcher()->changes({machine.dir / "remote"});
    const auto file = machine.dir.write("remote/.claude/projects/p/it's 1.jsonl", "{\"a\":1}\n");
    std::string big;
    for (int i = 0; i < 20000; ++i) big += "{\"line\":" + std::to_string(i) + "}\n";
    const auto large = machine.dir.write("remote/.claude/projects/p/large.jsonl", big);
    machine.list(file);
    machine.list(large);
    machine.mirror->waitForSync();
    EXPECT_EQ(machine.copied(file), "{\"a\":1}\n");
    EXPECT_EQ(machine.copied(large), big);
    // The batch's state is saved (aside, while another could be fetched) before the sync counts as done.
    const MirrorState saved = MirrorStateFile::load("m1", machine.dir / "machines/m1", machine.dir / "machines/m1/mirror");
    ASSERT_TRUE(saved.files.contains(large.string()) && saved.files.at(large.string()).copy);
    EXPECT_EQ(saved.files.at(large.string()).copy->bytes, static_cast<std::int64_t>(big.size()));
    std::set<std::string> announced;
    while (announced.size() < 2) announced.insert(changes.next()->url.string());
    EXPECT_EQ(announced, (std::set<std::string>{file.string(), large.string()}));

    // A line appended there: only the new bytes come, after the overlap matched.
    std::ofstream(file, std::ios::app) << "{\"b\":2}\n";
    machine.list(file);
    machine.mirror->waitForSync();
    EXPECT_EQ(machine.copied(file), "{\"a\":1}\n{\"b\":2}\n");
    const std::optional<FileChange> appended = changes.next();
    EXPECT_EQ(appended->url, file);
    EXPECT_TRUE(appended->flags.contains(FileChangeFlags::whole)) << "the indexer waits for no more of it";
    const MirrorState state = machine.mirror->state();
    EXPECT_TRUE(state.files.at(file.string()).isCaughtUp());
    EXPECT_EQ(machine.mirror->state().progress().filesDone, 2);

    // Rewritten in place under the same inode: the overlap no longer matches, so it comes whole.
    {
        std::fstream rewrite(file, std::ios::in | std::ios::out | std::ios::binary);
        rewrite << "{\"A\":1}\n{\"B\":2}\n{\"c\":3}\n";
    }
    machine.list(file);
    machine.mirror->waitForSync();
    EXPECT_EQ(machine.copied(file), "{\"A\":1}\n{\"B\":2}\n{\"c\":3}\n");
    EXPECT_TRUE(std::filesystem::is_empty(machine.dir / "runtime"));
}

TEST(MirrorSyncTests, ALoginBannerOfSixtyFourKibibytesHidesNothing) {
    // The login prints 64 KiB before the script's start mark.
    LocalMachine machine({"sh", "-c", "head -c 65536 /dev/zero | tr '\\000' w; exec dash \"$@\"", "sh"});
    machine.mirror->connected(machine.session());
    machine.mirror->noteCompleteListing();
    const auto file = machine.dir.write("remote/.claude/projects/p/a.jsonl", "{\"a\":1}\n");
    machine.list(file);
    machine.mirror->waitForSync();
    EXPECT_EQ(machine.copied(file), "{\"a\":1}\n");
}

TEST(MirrorSyncTests, ATimedOutBatchIsHalvedAfterAProbeAndAFailedProbeHaltsTheSync) {
    LocalMachine machine;
    testing::LogCapture log;
    // The first fetch times out; the probe and the retry go through.
    machine.shell->fails = [](int run) { return run == 0; };
    machine.mirror->connected(machine.session());
    const auto file = machine.dir.write("remote/.claude/projects/p/a.jsonl", "abc\n");
    machine.list(file);
    machine.mirror->waitForSync();
    EXPECT_EQ(machine.mirror->state().files.at(file.string()).copy->bytes, 4);
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "mirror m1: a batch ran out of time; trying 2097152 bytes"), messages.end());

    // Every run fails from now on: the probe too, and the sync halts until the next connect.
    machine.shell->fails = [](int) { return true; };
    std::ofstream(file, std::ios::app) << "more\n";
    log.clear();
    machine.list(file);
    machine.mirror->waitForSync();
    EXPECT_EQ(log.messages(), std::vector<std::string>{"mirror m1: the machine did not answer; the sync waits for the next connect"});
    const int runs = machine.shell->runs;
    std::ofstream(file, std::ios::app) << "again\n";
    machine.list(file);
    machine.mirror->waitForSync();
    EXPECT_EQ(machine.shell->runs, runs) << "halted";
    machine.shell->fails = nullptr;
    machine.mirror->connected(machine.session());
    machine.mirror->waitForSync();
    EXPECT_EQ(machine.mirror->state().files.at(file.string()).copy->bytes, static_cast<std::int64_t>(std::filesystem::file_size(file)));
}

// Transfers to the machine and the mirror's own batches share its link: while a terminal view
// there is attached, each keeps to the viewer's share of the rate the batches measured.
TEST(MirrorSyncTests, TransfersKeepToTheViewersShareOfTheLinkWhileAViewIsAttached) {
    LocalMachine machine;
    machine.mirror->connected(machine.session());
    machine.mirror->noteCompleteListing();
    machine.mirror->setViewerAttached(true);
    const std::optional<TransferPace> early = machine.mirror->beginTransfer(262'144);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->pace->allowance(), 262'144);
    EXPECT_EQ(early->pace->rate(), std::nullopt) << "no rate is known before a batch measured the link";
    EXPECT_EQ(early->attachedRate, std::nullopt);

    // Letters at random, so that the fetch's gzip leaves enough bytes on the link to measure it.
    std::mt19937 random(7);
    std::string letters(2'000'000, 'a');
    for (char& c : letters) c = static_cast<char>('a' + random() % 26);
    const auto large = machine.dir.write("remote/.claude/projects/p/large.jsonl", letters + "\n");
    machine.list(large);
    machine.mirror->waitForSync();
    ASSERT_EQ(machine.copied(large).size(), 2'000'001u);

    // The first batch ran unpaced to measure the link: now the attached share is known.
    machine.mirror->setViewerAttached(true);
    const std::optional<double> share = early->pace->rate();
    ASSERT_TRUE(share && *share > 0);
    const std::optional<TransferPace> later = machine.mirror->beginTransfer(0);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->pace->rate(), share);
    EXPECT_EQ(later->attachedRate, share);
    machine.mirror->endTransfer(early->pace);
    machine.mirror->setViewerAttached(false);
    EXPECT_EQ(later->pace->rate(), std::nullopt) << "no view attached: unpaced";
    EXPECT_EQ(early->pace->rate(), share) << "an ended transfer is no longer paced by the mirror";
    const std::optional<TransferPace> unattached = machine.mirror->beginTransfer(0);
    EXPECT_EQ(unattached->pace->rate(), std::nullopt);
    EXPECT_EQ(unattached->attachedRate, share);
}

// The roots as the machine's kernel names them, as its ticks last said, for the file system's
// refusals; kept once the session ends.
TEST(MirrorSyncTests, PhysicalRootsAreThoseTheLastTickResolved) {
    LocalMachine machine;
    EXPECT_TRUE(machine.mirror->physicalRoots().empty());
    machine.mirror->connected(machine.session());
    RemoteWatchTick tick;
    tick.number = 1;
    tick.isComplete = true;
    const std::string root = (machine.dir / "remote/.claude").string();
    tick.resolved = {{root, "/data" + root}};
    machine.mirror->receive(tick, {}, false);
    EXPECT_EQ(machine.mirror->physicalRoots(), tick.resolved);
    machine.mirror->disconnected();
    EXPECT_EQ(machine.mirror->physicalRoots(), tick.resolved);
}

}  // namespace
}  // namespace kestrow
