#include "KestrowCore/Mirror/Mirror.h"

#include "KestrowCore/Remote/SSHCommandRunner.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NetworkFault.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMachine.h"

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

bool logged(const LogCapture& log, const std::string& start) {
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
    void SetUp() override {
        if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
        machine.emplace(options());
        startMaster();
        runner = std::make_shared<SSHCommandRunner>(machine->transport(), std::make_shared<SystemCommandRunner>(500ms));
        const std::string made = onMachine("mkdir -p \"$XDG_CACHE_HOME/t/.claude/projects/p\" \"$XDG_CACHE_HOME/runtime\" && "
                                           "printf '%s\\n' '{\"n\":1}' > \"$XDG_CACHE_HOME/t/.claude/projects/p/s.jsonl\" && "
                                           "printf '%s' \"$XDG_CACHE_HOME\"");
        root = made + "/t/.claude";
        transcript = root + "/projects/p/s.jsonl";
        runtimeFolder = made + "/runtime";
    }
    void TearDown() override {
        mirror.reset();
        if (machine) runSSH(machine->transport().exitArguments());
    }
    virtual TestMachine::Options options() { return {}; }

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
    std::string onMachine(const std::string& script) {
        return stringOf(runner->run(RemoteScript::make(script, RemoteToken::make("KESTROW_")), 20s, 1 << 20).output);
    }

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
    std::shared_ptr<Mirror> makeMirror() {
        return Mirror::make(*MachineID::fromRawValue("m1"), dir / "machines/m1", Mirror::Tuning::standard(), clock);
    }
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
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    std::shared_ptr<Mirror> mirror;
    std::string root;
    std::string transcript;
    std::string runtimeFolder;
};

TEST_F(MirrorOverSSH, ALineAppendedThereReachesTheCopyAndTheMachineAnswersFromItsTicks) {
    mirror = makeMirror();
    Stream<HostingTick> ticks = mirror->hostingTicks();
    mirror->connected(session());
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
    EXPECT_THROW(mirror->refreshNow(), RemoteError);
    EXPECT_EQ(mirror->channelInterval(), std::nullopt);
}

struct MirrorOverCutLink : MirrorOverSSH {
    TestMachine::Options options() override { return {.network = network.network()}; }
    NetworkFault network;
};

TEST_F(MirrorOverCutLink, ACutLinkReopensTheChannelAfterItsBackOffAndRemovesNothing) {
    LogCapture log;
    mirror = makeMirror();
    mirror->connected(session());
    ASSERT_TRUE(eventually([&] { return copy() == "{\"n\":1}\n"; }, 60s));

    // The master notices a dead link after its keep-alives go unanswered.
    network.partition();
    ASSERT_TRUE(eventually([&] { return logged(log, "mirror m1: watch channel ended"); }, 90s));
    EXPECT_EQ(countLogged(log, "mirror m1: watch channel ended"), 1u) << "one wait of 1 s before it reopens";
    EXPECT_TRUE(mirror->state().files.contains(transcript));
    clock->advance(1s);
    ASSERT_TRUE(eventually([&] { return countLogged(log, "mirror m1: watch channel ended") == 2; }, 60s));
    clock->advance(1s);
    EXPECT_EQ(countLogged(log, "mirror m1: watch channel ended"), 2u) << "the second wait is 2 s";

    network.heal();
    startMaster();
    clock->advance(1s);
    onMachine("printf '%s\\n' '{\"n\":2}' >> '" + transcript + "'");
    EXPECT_TRUE(eventually([&] { return copy() == "{\"n\":1}\n{\"n\":2}\n"; }, 60s)) << copy().value_or("no copy");
    EXPECT_TRUE(mirror->state().files.contains(transcript)) << "the cut removed nothing";
}

}  // namespace
}  // namespace kestrow::testing
