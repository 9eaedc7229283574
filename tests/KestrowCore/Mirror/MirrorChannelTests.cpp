/*
 * Runs a mirror against a real SSH master on a test machine and checks that its copies follow the
 * files there, also across a cut link. The fixture starts the machine, then the master, then a
 * runner over that master's transport, and writes one small transcript. Each test makes a mirror,
 * hands it a session through connected, changes files with onMachine and polls for the result.
 * Waits inside the mirror pass when a test advances the manual clock, which lets the cut-link
 * tests count its retries exactly.
 */
#include "KestrowCore/Mirror/Mirror.h"

#include "KestrowCore/Remote/RemoteProjectFileSystem.h"
#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "tests/KestrowCore/System/StreamCollector.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NetworkFault.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMachine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

// Matches the start of a message, so the varying rest of a log line does not matter.
bool loggedStartingWith(const LogCapture& log, const std::string& start) {
    for (const std::string& message : log.messages()) {
        if (message.starts_with(start)) return true;
    }
    return false;
}

std::size_t countLogged(const LogCapture& log, const std::string& start) {
    std::size_t count = 0;
    for (const std::string& message : log.messages()) count += message.starts_with(start) ? 1 : 0;
    return count;
}

// A mirror of the test machine's transcripts over a real master, its waits on a manual clock
// (the channel itself ticks in real time on the machine).
struct MirrorOverSSH : ::testing::Test {
    // The order matters: the runner reaches the machine through the master, so the master has to
    // be up before the first onMachine call.
    void SetUp() override {
        // The skip returns from SetUp with machine still empty, which TearDown has to allow for.
        if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
        machine.emplace(options());
        startMaster();
        runner = std::make_shared<SSHCommandRunner>(machine->transport(), std::make_shared<SystemCommandRunner>(500ms));
        // The first printf writes to the transcript and the last one to standard output, so made
        // is exactly the cache path as the machine expands it, with no newline to trim.
        const std::string made = onMachine("mkdir -p \"$XDG_CACHE_HOME/t/.claude/projects/p\" \"$XDG_CACHE_HOME/runtime\" && "
                                           "printf '%s\\n' '{\"n\":1}' > \"$XDG_CACHE_HOME/t/.claude/projects/p/s.jsonl\" && "
                                           "printf '%s' \"$XDG_CACHE_HOME\"");
        root = made + "/t/.claude";
        transcript = root + "/projects/p/s.jsonl";
        runtimeFolder = made + "/runtime";
    }
    void TearDown() override {
        // The mirror goes before the master exits, because its session runs commands over that
        // master.
        mirror.reset();
        if (machine) runSSH(machine->transport().exitArguments());
    }
    // Lets a derived fixture choose the machine's network. It is called from SetUp and not from a
    // constructor, so the override is the one that runs.
    virtual TestMachine::Options options() { return {}; }

    // Starts the transport's executable directly instead of going through runner, since these
    // commands open, check and close the very master that runner depends on.
    CommandResult runSSH(std::vector<std::string> arguments) {
        Command command;
        command.executable = machine->transport().executable;
        command.arguments = std::move(arguments);
        command.environment = machine->transport().environment;
        command.inheritsEnvironment = true;
        command.timeout = 30s;
        command.outputLimit = 1 << 20;
        return SystemCommandRunner(500ms).run(command);
    }
    void startMaster() { ASSERT_EQ(runSSH(machine->transport().masterArguments()).exitStatus, 0); }
    // Blocks until the script has ended or its 20 s are over, so a finished script's change is in
    // place before the test goes on to wait for its effect.
    std::string onMachine(const std::string& script) {
        return stringOf(runner->run(RemoteScript::make(script, RemoteToken::make("KESTROW_")), 20s, 1 << 20).output);
    }

    // Describes the machine by hand, as Linux with a GNU userland and GNU stat, with a single root
    // whose pattern takes in the transcript made in SetUp.
    MirrorSession session() const {
        MirrorSession session;
        session.remote = runner;
        session.report.system.kind = RemoteConnectReport::System::Kind::linux;
        session.report.userland = RemoteConnectReport::Userland::gnu;
        session.report.stat = RemoteConnectReport::StatDialect::gnu;
        session.report.runtimeFolder = runtimeFolder;
        session.roots = {{ProviderID::claude, root, {{"projects", 2, "*.jsonl", StoragePattern::Kind::appendOnly}}}};
        return session;
    }
    std::shared_ptr<Mirror> makeMirror(Mirror::Tuning tuning = Mirror::Tuning::standard()) {
        // The id m1 also appears in the log lines that the tests search for, which start with
        // "mirror m1:".
        return Mirror::make(*MachineID::fromRawValue("m1"), dir / "machines/m1", tuning, clock);
    }
    // A read throws as long as there is no copy to give. Turning that into nullopt lets a test
    // poll from before the first copy arrives.
    std::optional<std::string> copy() const {
        try {
            return stringOf(mirror->fileSystem()->read(transcript));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }

    TempDir dir{"mirror-channel"};
    std::optional<TestMachine> machine;
    std::shared_ptr<SSHCommandRunner> runner;
    // Shared with the mirror, so advancing it here moves the mirror's own waits.
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    std::shared_ptr<Mirror> mirror;
    std::string root;
    std::string transcript;
    std::string runtimeFolder;
};

TEST_F(MirrorOverSSH, ALineAppendedThereReachesTheCopyAndTheMachineAnswersFromItsTicks) {
    mirror = makeMirror();
    // Subscribed before connected, so the first tick cannot come before there is a listener.
    Stream<HostingTick> ticks = mirror->hostingTicks();
    mirror->connected(session());
    // The expected text includes the newline, so a copy that stops short of the full line does not
    // pass.
    ASSERT_TRUE(eventually([&] { return copy() == "{\"n\":1}\n"; }, 60s)) << copy().value_or("no copy");
    EXPECT_TRUE(ticks.next().has_value()) << "a tick with its process sections read";
    EXPECT_TRUE(mirror->processInspector()->isAnswering());
    EXPECT_EQ(mirror->channelInterval(), 2s) << "a new mirror ticks fast until agents are seen to be calm";

    onMachine("printf '%s\\n' '{\"n\":2}' >> '" + transcript + "'");
    EXPECT_TRUE(eventually([&] { return copy() == "{\"n\":1}\n{\"n\":2}\n"; }, 60s)) << copy().value_or("no copy");
    // A one-off read runs the same script once and answers for the processes at once.
    EXPECT_NO_THROW(mirror->refreshNow());
    EXPECT_TRUE(mirror->processInspector()->isAnswering());

    mirror->disconnected();
    // With no session left, a one-off read fails at once, and there is no interval because no
    // channel is ticking.
    EXPECT_THROW(mirror->refreshNow(), RemoteError);
    EXPECT_EQ(mirror->channelInterval(), std::nullopt);
}

// Looks from index from onwards, so a caller can leave out events it had already received. Other
// kinds of event are passed over, and a change that carries flags does not count. A from at or
// past the end gives false.
bool hasChange(const std::vector<ProjectFileEvent>& events, std::size_t from, const std::string& path) {
    for (std::size_t index = from; index < events.size(); ++index) {
        const auto* changes = std::get_if<ProjectFileChanges>(&events[index]);
        if (!changes) continue;
        for (const ProjectFileChange& change : changes->changes) {
            if (change.path == path && change.flags.isEmpty()) return true;
        }
    }
    return false;
}

// What the editor and the file tree subscribe to, through the machine's file system: the watch
// lists reach the machine, and its channel's reports come back as changes of those paths.
TEST_F(MirrorOverSSH, AWatchedFileAndFolderThereReportTheirChangesThroughTheChannel) {
    // The folder name holds an apostrophe and a space, so the path has to survive quoting all the
    // way into the machine's watch lists. The scripts below put it in double quotes for the same
    // reason.
    const std::string project = onMachine("mkdir -p \"$XDG_CACHE_HOME/it's proj\" && printf one > \"$XDG_CACHE_HOME/it's proj/a.txt\""
                                          " && printf '%s' \"$XDG_CACHE_HOME/it's proj\"");
    const std::string file = project + "/a.txt";
    mirror = makeMirror();
    RemoteProjectFileSystem files(*MachineID::fromRawValue("m1"), mirror, RemoteProjectFileSystem::Tuning::standard(),
                                  [] { return std::optional<MachineState>(MachineState::connected()); }, clock);
    mirror->connected(session());
    StreamCollector<ProjectFileEvent> fileEvents(files.eventsFiles({file}));
    StreamCollector<ProjectFileEvent> folderEvents(files.eventsUnder({project + "/"}));
    EXPECT_TRUE(mirror->fileWatcher()->keepsFastTick());
    // The lists are written after a pause on the manual clock; the channel then reads them.
    ASSERT_TRUE(eventually(
        [&] {
            // The pause may begin at any moment after the subscriptions, so each poll moves the
            // clock again instead of advancing it once.
            clock->advance(500ms);
            const auto status = mirror->fileWatcher()->status(project);
            return status && status->isListed;
        },
        60s));
    // The one entry is a.txt, as b.txt is not written until later.
    EXPECT_EQ(mirror->fileWatcher()->status(project)->entryCount, 1);

    // Reports that came in before the append are not proof of it, so the search starts after them.
    // b.txt did not exist before, so its search can start at 0.
    const std::size_t seen = fileEvents.elements().size();
    onMachine("printf two >> \"" + file + "\"");
    EXPECT_TRUE(fileEvents.waitUntil([&](const auto& events) { return hasChange(events, seen, file); }, 60s));
    onMachine("printf new > \"" + project + "/b.txt\"");
    EXPECT_TRUE(folderEvents.waitUntil([&](const auto& events) { return hasChange(events, 0, project + "/b.txt"); }, 60s));

    // Ended subscriptions leave the machine's lists.
    fileEvents.stop();
    folderEvents.stop();
    // Checked without polling: stopping the collectors has to empty the lists by the time stop
    // returns.
    EXPECT_FALSE(mirror->fileWatcher()->isWatching());
    EXPECT_TRUE(mirror->watchLists()->folders().empty());
    EXPECT_TRUE(mirror->watchLists()->files().empty());
}

struct MirrorOverCutLink : MirrorOverSSH {
    // By the time SetUp calls this, the whole fixture is constructed, so network is ready to use.
    TestMachine::Options options() override { return {.network = network.network()}; }
    void copyThroughAPartition(const Mirror::Tuning& tuning, int copiedBeforeCut, const LogCapture& log);
    NetworkFault network;
};

TEST_F(MirrorOverCutLink, ACutLinkReopensTheChannelAfterItsBackOffAndRemovesNothing) {
    LogCapture log;
    mirror = makeMirror();
    mirror->connected(session());
    ASSERT_TRUE(eventually([&] { return copy() == "{\"n\":1}\n"; }, 60s));

    // The master notices a dead link after its keep-alives go unanswered.
    network.partition();
    ASSERT_TRUE(eventually([&] { return loggedStartingWith(log, "mirror m1: watch channel ended"); }, 90s));
    // The manual clock stands still here, so the channel cannot have tried again, however long the
    // wait above took.
    EXPECT_EQ(countLogged(log, "mirror m1: watch channel ended"), 1u) << "one wait of 1 s before it reopens";
    EXPECT_TRUE(mirror->state().files.contains(transcript));
    // This ends the first wait. The link is still down, so the reopened channel ends too and logs
    // a second time.
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return countLogged(log, "mirror m1: watch channel ended") == 2; }, 60s));
    clock->advance(1s);
    EXPECT_EQ(countLogged(log, "mirror m1: watch channel ended"), 2u) << "the second wait is 2 s";

    network.heal();
    startMaster();
    // Together with the 1 s advanced before the link healed, this completes the 2 s wait. The
    // master has to be running again by now, or the reopened channel would have nothing to run
    // over.
    clock->advance(1s);
    onMachine("printf '%s\\n' '{\"n\":2}' >> '" + transcript + "'");
    EXPECT_TRUE(eventually([&] { return copy() == "{\"n\":1}\n{\"n\":2}\n"; }, 60s)) << copy().value_or("no copy");
    EXPECT_TRUE(mirror->state().files.contains(transcript)) << "the cut removed nothing";
}

Bytes contentsOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The link is cut while the first copy streams in (a batch half written), once `copiedBeforeCut`
// files are copied: once it is back, every copy equals its file there, no byte lost or doubled.
void MirrorOverCutLink::copyThroughAPartition(const Mirror::Tuning& tuning, int copiedBeforeCut, const LogCapture& log) {
    constexpr int files = 24;
    // Each file is 1,500,000 random bytes, which base64 turns into about 2 MB of lines, so the 24
    // files take long enough to be cut midway. Random content makes a lost or repeated stretch
    // show up in the comparison. The single quote closes before $i so that the shell expands it.
    onMachine("i=0; while [ $i -lt " + std::to_string(files) + " ]; do head -c 1500000 /dev/urandom | base64 > '" + root +
              "/projects/p/f'$i.jsonl; i=$((i + 1)); done");
    mirror = makeMirror(tuning);
    mirror->connected(session());
    ASSERT_TRUE(eventually([&] { return mirror->state().progress().filesDone >= copiedBeforeCut; }, 60s));
    network.partition();
    // Guards the test's premise: if the first copy were already done, the cut would interrupt
    // nothing.
    const MirrorProgress cut = mirror->state().progress();
    EXPECT_FALSE(cut.isFirstSyncDone) << "the cut came after the first copy";
    // The 30 s count from here, so time spent waiting for the two log lines is part of them. If
    // those take 20 s, 10 s remain.
    const auto partitioned = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return loggedStartingWith(log, "mirror m1: the machine did not answer"); }, 120s));
    ASSERT_TRUE(eventually([&] { return loggedStartingWith(log, "mirror m1: watch channel ended"); }, 120s));
    // The link stays down 30 s in all.
    ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() - partitioned >= 30s; }, 60s));
    network.heal();
    // The old master may or may not have outlived the cut, so a new one is started only if the
    // check fails.
    if (runSSH(machine->transport().checkArguments()).exitStatus != 0) startMaster();

    // Each poll advances the clock by 1 s, so back-off waits of any length run out in the end. The
    // total is 25 files: the 24 made here and s.jsonl from SetUp.
    const auto allCopied = [&] {
        clock->advance(1s);
        const MirrorProgress progress = mirror->state().progress();
        return progress.isFirstSyncDone && progress.filesTotal == files + 1 && progress.filesDone == progress.filesTotal;
    };
    ASSERT_TRUE(eventually(allCopied, 120s)) << mirror->state().progress().filesDone;
    const std::filesystem::path folder = root + "/projects/p";
    // The machine's folder can be opened from the test process under the same path, so the
    // originals are read directly, without going through the link under test.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string path = entry.path().string();
        const Bytes copied = mirror->fileSystem()->read(path);
        const Bytes there = contentsOf(entry.path());
        EXPECT_EQ(copied.size(), there.size()) << path;
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of bytes. The
        // size check above tells lost or doubled bytes from altered ones.
        EXPECT_TRUE(copied == there) << path;
    }
}

TEST_F(MirrorOverCutLink, APartitionInTheMiddleOfTheFirstCopyLosesAndDoublesNothing) {
    LogCapture log;
    copyThroughAPartition(Mirror::Tuning::standard(), 2, log);
}

// Batches of 4 MiB (two files each) on a link taken as fast, compression never preferred: the
// third and later go uncompressed, and the cut comes during one of them.
TEST_F(MirrorOverCutLink, APartitionDuringUncompressedBatchesLosesAndDoublesNothing) {
    LogCapture log;
    Mirror::Tuning tuning = Mirror::Tuning::standard();
    // Keeps batches from growing past the first one's size, so the number of files copied tells
    // how many batches have gone through.
    tuning.largestBatch = tuning.firstBatch;
    tuning.plainLinkRate = 0;
    tuning.compressedAdvantage = 1e9;
    // Eight files at two a batch are four batches, so the cut falls after the switch at the third.
    copyThroughAPartition(tuning, 8, log);
    // The switch is logged once for the whole run: neither the cut nor the retries after it may
    // change the choice back or announce it again.
    EXPECT_EQ(countLogged(log, "mirror m1: fetching uncompressed"), 1u);
    EXPECT_EQ(countLogged(log, "mirror m1: fetching compressed"), 0u);
}

}  // namespace
}  // namespace kestrow::testing
