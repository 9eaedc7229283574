#include "KestrowCore/Mirror/Mirror.h"

#include "tests/KestrowCore/Mirror/MirrorTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

// A channel whose output the test writes.
class ScriptedChannel final : public RemoteChannel {
public:
    RemoteChannelOutput& output() override { return output_; }
    // Ends the output as well, so whoever reads the channel sees it finish.
    void close() override { output_.finish(); }

private:
    RemoteChannelOutput output_{1 << 20};
};

// Runs fetches in a local dash and hands out channels the test feeds, or refuses them.
class ChannelShell final : public RemoteRunning, public std::enable_shared_from_this<ChannelShell> {
public:
    using RemoteRunning::run;
    // Every run times out while set, as over a dead link.
    std::atomic<bool> silent{false};

    RemoteRunResult run(const RemoteScript& script, Duration timeout, std::int64_t outputLimit,
                        std::shared_ptr<OutputPace> pace, std::shared_ptr<OutputPace> other) override {
        // Thrown before the script starts, so a silent run has no effect on the files. Opening
        // channels still works meanwhile.
        if (silent) throw RemoteError::timedOut(timeout);
        return shell_.run(script, timeout, outputLimit, std::move(pace), std::move(other));
    }
    std::shared_ptr<RemoteChannel> open(const RemoteScript& script) override {
        // The mirror opens channels from its own threads while the test counts and feeds them, so
        // both lists are kept under the lock.
        std::lock_guard guard(lock_);
        marks_.push_back(script.startMark);
        channels_.push_back(std::make_shared<ScriptedChannel>());
        return channels_.back();
    }
    // A lease is this same shell, so runs and channels made through it are seen by the test too.
    // shared_from_this needs the shell to be owned by a shared_ptr, as the fixture's is.
    std::shared_ptr<RemoteRunning> leasing(RemoteChannelKind) const override {
        return std::const_pointer_cast<ChannelShell>(shared_from_this());
    }
    std::shared_ptr<RemoteChannelBudget> channelBudget() const override { return nullptr; }

    std::size_t opened() const {
        std::lock_guard guard(lock_);
        return channels_.size();
    }
    std::shared_ptr<ScriptedChannel> channel(std::size_t index) const {
        std::lock_guard guard(lock_);
        // Throws for a channel not opened yet, so a test waits for opened() before it feeds one.
        // Channels count from 0 in the order they were opened.
        return channels_.at(index);
    }

private:
    LocalShellRunner shell_{{"dash"}};
    mutable std::mutex lock_;
    std::vector<std::string> marks_;
    std::vector<std::shared_ptr<ScriptedChannel>> channels_;
};

// A tick is complete exactly when no section is named as failed: tickLine(2, false, "agent") gives
// full=0, complete=0 and failed=agent.
std::string tickLine(int number, bool full, const std::string& failed = "") {
    return fmt::format("#tick\t{}\tfull={}\tcomplete={}\tdropped=0\tfailed={}\tdirs=0\tfiles=0\n", number, full ? 1 : 0,
                       failed.empty() ? 1 : 0, failed);
}

// Describes the file as it is on disk at the time of the call, so a test has to write its change
// first. The file must exist, since the value is read without a check.
std::string fileRecord(const std::filesystem::path& file) {
    const RemoteWatchChange change = LocalMachine::record(file);
    return "+file\t" + change.key + "\t" + *change.value + "\n";
}

// Matches only the start of the message, as the text after it may differ from one end to the next.
std::size_t ends(const LogCapture& log) {
    std::size_t count = 0;
    for (const std::string& message : log.messages()) count += message.starts_with("mirror m1: watch channel ended") ? 1 : 0;
    return count;
}

struct ChannelFeed : ::testing::Test {
    // Declared first because the mirror's folder and the transcript lie inside the machine's
    // folder, which therefore also outlives them.
    LocalMachine machine;
    std::shared_ptr<ChannelShell> shell = std::make_shared<ChannelShell>();
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    std::shared_ptr<Mirror> mirror = Mirror::make(*MachineID::fromRawValue("m1"), machine.dir / "machines/m2",
                                                  Mirror::Tuning::standard(), clock);
    std::filesystem::path transcript = machine.dir.write("remote/.claude/projects/p/s.jsonl", "{\"n\":1}\n");

    // A sync under way holds its mirror: the mirror is let go only once it has ended, before the
    // machine's folder goes.
    void TearDown() override { mirror->disconnected(); }

    // Takes the local machine's session, but sends its remote work to the test's shell and reports
    // a Linux system with GNU tools.
    MirrorSession session() const {
        MirrorSession session = machine.session();
        session.remote = shell;
        session.report.system.kind = RemoteConnectReport::System::Kind::linux;
        session.report.userland = RemoteConnectReport::Userland::gnu;
        return session;
    }
    void feed(std::size_t channel, const std::string& text) const { shell->channel(channel)->output().yield(bytesOf(text)); }
    // What the mirror's file system gives for the transcript, not the file itself. A read that
    // throws, as before the first sync, counts as no copy.
    std::optional<std::string> copy() const {
        try {
            return stringOf(mirror->fileSystem()->read(transcript));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
};

TEST_F(ChannelFeed, TicksReachTheCopiesTheProcessesAndTheHostingFeedInOrder) {
    // Taken before connecting, so that the first tick can't be missed.
    Stream<HostingTick> ticks = mirror->hostingTicks();
    mirror->connected(session());
    ASSERT_TRUE(eventually([&] { return shell->opened() == 1; }));
    // Cut in the middle of a record: the parser keeps the rest for the next chunk.
    const std::string first = fileRecord(transcript) + "+pane\t%1\t4242 0   main\n+pid\tlaunch1\t4242\n" +
                              "+agent\t4242 proc\t1 99\n" + tickLine(1, true);
    feed(0, first.substr(0, 10));
    feed(0, first.substr(10));
    ASSERT_TRUE(eventually([&] { return copy() == "{\"n\":1}\n"; })) << copy().value_or("no copy");
    const std::optional<HostingTick> hosting = ticks.next();
    ASSERT_TRUE(hosting);
    // Each part comes from its own record: the pid line gives launch1, the agent line the start
    // value 99, and the pane line the pane listed under main.
    EXPECT_EQ(hosting->pidFiles, (std::map<std::string, std::int32_t>{{"launch1", 4242}}));
    EXPECT_EQ(hosting->starts, (std::map<std::int32_t, std::string>{{4242, "99"}}));
    EXPECT_EQ(hosting->panes.at("main").front().pid, 4242);
    EXPECT_TRUE(mirror->processInspector()->isAnswering());

    // A tick whose processes were not read leaves the hosting feed alone but still copies.
    std::ofstream(transcript, std::ios::app) << "{\"n\":2}\n";
    // The record is made after the append, so it describes the longer file. Only the agent section
    // is marked as failed.
    feed(0, fileRecord(transcript) + tickLine(2, false, "agent"));
    EXPECT_TRUE(eventually([&] { return copy() == "{\"n\":1}\n{\"n\":2}\n"; })) << copy().value_or("no copy");
    // A line that can't be read doesn't cost the tick after it: the hosting feed still moves on.
    feed(0, "garbage line\n" + tickLine(3, false));
    EXPECT_TRUE(ticks.next().has_value());
    mirror->disconnected();
}

TEST_F(ChannelFeed, AnEndedChannelReopensAfterOneTwoFiveSecondsAndAGoodTickStartsOver) {
    LogCapture log;
    mirror->connected(session());
    ASSERT_TRUE(eventually([&] { return shell->opened() == 1; }));
    feed(0, fileRecord(transcript) + tickLine(1, true));
    ASSERT_TRUE(eventually([&] { return copy().has_value(); }));

    // Ends the given channel and checks that the next one opens after the expected delay and not
    // before. For 5 s the clock first moves 4.9 s, where nothing may have opened, and then the
    // last 100 ms.
    const auto endAndWait = [&](std::size_t channel, Duration expected) {
        const std::size_t before = ends(log);
        shell->channel(channel)->output().finish(RemoteError::unreachable("the link was cut"));
        // The end has to be noticed before the clock moves, or the advance would come before the
        // delay has begun.
        ASSERT_TRUE(eventually([&] { return ends(log) == before + 1; }));
        clock->advance(expected - 100ms);
        EXPECT_EQ(shell->opened(), channel + 1) << "reopened before " << secondsOf(expected) << " s";
        clock->advance(100ms);
        ASSERT_TRUE(eventually([&] { return shell->opened() == channel + 2; })) << secondsOf(expected) << " s";
    };
    // No tick arrives on channels 1 and 2, so the delay grows from one end to the next.
    endAndWait(0, 1s);
    endAndWait(1, 2s);
    endAndWait(2, 5s);
    EXPECT_EQ(ends(log), 3u);
    // A tick with every process section read resets the back-off.
    feed(3, tickLine(1, false));
    // Waits until the tick has been read; ending the channel earlier could leave the back-off at
    // its longer delay.
    ASSERT_TRUE(eventually([&] { return mirror->processInspector()->isAnswering(); }));
    endAndWait(3, 1s);
    EXPECT_TRUE(mirror->state().files.contains(transcript.string())) << "no end removes a copy";
    EXPECT_EQ(copy(), "{\"n\":1}\n");

    // Disconnected during the wait: the end is neither reopened nor waited for.
    shell->channel(4)->output().finish(RemoteError::unreachable("again"));
    // Three ends at first, one after the good tick, and this one.
    ASSERT_TRUE(eventually([&] { return ends(log) == 5; }));
    mirror->disconnected();
    // Longer than any delay seen above, so a reopening still pending would show up as a sixth
    // channel.
    clock->advance(30s);
    EXPECT_EQ(shell->opened(), 5u);
}

TEST_F(ChannelFeed, ASyncHaltedByADeadLinkGoesOnWithACompleteTickAfterTheBackOff) {
    LogCapture log;
    // Set before connecting, so the first fetch already times out and halts the sync, while the
    // watch channel opens as usual.
    shell->silent = true;
    mirror->connected(session());
    ASSERT_TRUE(eventually([&] { return shell->opened() == 1; }));
    feed(0, fileRecord(transcript) + tickLine(1, true));
    ASSERT_TRUE(eventually([&] {
        const auto messages = log.messages();
        return std::count(messages.begin(), messages.end(),
                          "mirror m1: the machine did not answer; the sync waits for the next connect") == 1;
    }));
    // Fetches would work again from here on, so what still holds the sync back is the halt and not
    // the link.
    shell->silent = false;
    feed(0, tickLine(2, false));
    // The third tick in a row without live agents slows the tick: the channel reopens at the slow
    // pace, which also says that both ticks were read before the clock moves on.
    feed(0, tickLine(3, false, "file"));
    ASSERT_TRUE(eventually([&] { return shell->opened() == 2; }));
    const auto resumed = [&] {
        const auto messages = log.messages();
        return std::count(messages.begin(), messages.end(), "mirror m1: the machine answers again; the sync goes on");
    };
    EXPECT_EQ(resumed(), 0) << "a tick within the back-off leaves the halt";
    EXPECT_EQ(copy(), std::nullopt);
    // Moves past the back-off of the halt, so the next complete tick may end it.
    clock->advance(1s);
    // The record is sent again on the new channel, but this tick names a failed section and so is
    // not complete. The one after it is, and lets the sync go on.
    feed(1, fileRecord(transcript) + tickLine(1, false, "file"));
    feed(1, tickLine(2, false));
    EXPECT_TRUE(eventually([&] { return copy() == "{\"n\":1}\n"; })) << "only a complete tick ends it";
    // The message comes once for the halt, not once for each tick that follows.
    EXPECT_EQ(resumed(), 1);
}

}  // namespace
}  // namespace kestrow::testing
