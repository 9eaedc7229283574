/*
 * Drives a machine's connection through its life: starting ssh's master, establishing, backing off
 * after failures, stopping for a person, changing destination, removal and the end. Most tests run
 * on a fixture with a scripted ssh and clocks moved by hand, so a pause ends only when the test
 * says so. The others use real ssh against a test machine and are skipped where there is none.
 * Attempts run beside the test's own thread, so the tests wait for a state, an event or a sleeper
 * before they look, and the hooks note events under a mutex.
 */
#include "KestrowCore/Remote/MachineConnection.h"

#include "KestrowCore/System/SystemCommandRunner.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualWallClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestMachine.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <csignal>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// Answers the connection's ssh runs by their kind, as the test sets them, and notes each kind.
class ScriptedSSH final : public CommandRunning {
public:
    // Exit statuses to give back. The one for a check counts only while no master is up, and 255
    // is what ssh itself returns on an error. A start can also be set to succeed without leaving a
    // master behind.
    struct Answers {
        int check = 255;
        int master = 0;
        std::string masterErrors;
        int probe = 0;
        bool masterUpAfterStart = true;
    };

    CommandResult run(const Command& command) override {
        const std::string kind = kindOf(command);
        std::lock_guard lock(mutex);
        // Notes the kind with the destination, such as "check box.example". The destination is the
        // last argument, except in a probe, where the remote command follows it and it is the last
        // but one.
        runs.push_back(kind + " " + command.arguments.at(command.arguments.size() - (kind == "probe" ? 2 : 1)));
        CommandResult result;
        if (kind == "check") {
            // A master that is up answers the check whatever status was set, so a start changes
            // the next check without help from the test.
            result.exitStatus = masterUp ? 0 : answers.check;
        } else if (kind == "master") {
            result.exitStatus = answers.master;
            result.errorOutput = bytesOf(answers.masterErrors);
            masterUp = answers.master == 0 && answers.masterUpAfterStart;
        } else if (kind == "exit") {
            // Only the first exit finds a master to end; a second one fails as it would with none
            // running.
            result.exitStatus = masterUp ? 0 : 255;
            masterUp = false;
        } else if (kind == "probe") {
            result.exitStatus = answers.probe;
        } else {
            // Reading the configuration and running a channel both fail here. A connection is
            // still reached in the tests below, so it does not depend on the configuration being
            // read.
            result.exitStatus = 1;
        }
        return result;
    }

    // Hands over the runs noted so far and empties the list, so the next look sees only what came
    // after this one.
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(runs, {});
    }

    // Held while a run is answered or the list is taken, because attempts call from another
    // thread. Tests set the answers directly, before connecting or once the attempt is waiting or
    // over.
    std::mutex mutex;
    Answers answers;
    bool masterUp = false;
    std::vector<std::string> runs;

private:
    // The first match decides, so a check or an exit is named as such whatever other options stand
    // beside it. What matches nothing is a channel.
    static std::string kindOf(const Command& command) {
        const auto& a = command.arguments;
        if (std::find(a.begin(), a.end(), "check") != a.end()) return "check";
        if (std::find(a.begin(), a.end(), "exit") != a.end()) return "exit";
        if (std::find(a.begin(), a.end(), "-G") != a.end()) return "config";
        if (std::find(a.begin(), a.end(), "ControlMaster=yes") != a.end()) return "master";
        if (a.back() == "true") return "probe";
        return "channel";
    }
};

// Members are destroyed in reverse order, so the fixture lets go of the connection first, while
// the lists, the mutex and the establish function that its hooks reach through this still exist. A
// new member that the hooks use belongs above the connection.
struct ConnectionFixture : ::testing::Test {
    testing::TempDir temp{"kmc"};
    std::shared_ptr<ScriptedSSH> ssh = std::make_shared<ScriptedSSH>();
    std::shared_ptr<ManualContinuousClock> clock = std::make_shared<ManualContinuousClock>();
    std::shared_ptr<testing::ManualWallClock> wall = std::make_shared<testing::ManualWallClock>();
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<Duration> pauses;
    // Succeeds with nothing to commit unless a test puts another function here. The hook looks the
    // member up at the time of the call, so it can be replaced after the connection is made.
    std::function<MachineConnection::Outcome(const SSHCommandRunner&)> establish = [](const SSHCommandRunner&) {
        return MachineConnection::Outcome::connected([](const std::function<bool()>&) {});
    };
    std::shared_ptr<MachineConnection> connection;

    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> takeEvents() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }

    // Builds a connection from the fixture's current parts, with a control folder in the temporary
    // directory when none is given. It holds the ssh that is set now, so a test that wants a new
    // one must replace it before this call.
    void make(std::filesystem::path control = {}) {
        Machine machine{MachineID::fromRawValue("m1").value(), "linux:x:uid:1", "box", "box.example"};
        MachineConnection::Hooks hooks;
        hooks.establish = [this](const SSHCommandRunner& runner) {
            note("establish");
            return establish(runner);
        };
        hooks.lost = [this] { note("lost"); };
        hooks.changed = [this](const MachineState& state) {
            // Writes the kind as its number and then both reasons, of which one or both may be
            // empty. A state without a reason therefore ends in a space, as in "changed 1 ", and
            // the constants below keep that space.
            note("changed " + std::to_string(static_cast<int>(state.kind)) + " " + state.reason + state.attention.reason);
        };
        connection = MachineConnection::make(MachineConnection::Parameters{
            machine, control.empty() ? temp / "control" : control, "/usr/bin/ssh", [] { return Command::Environment{}; },
            ssh, hooks,
            [this](Duration pause) {
                {
                    // The lock is let go before the sleep; held on to, it would block a test that
                    // reads the pauses until the clock moved. The pause is noted first, so once a
                    // sleeper is seen its length is in the list.
                    std::lock_guard lock(mutex);
                    pauses.push_back(pause);
                }
                clock->sleep(pause);
            },
            wall, 5s, 30s, clock});
    }

    // Polls until the state has the kind, so it suits kinds that last, not ones passed through on
    // the way.
    bool reaches(MachineState::Kind kind) {
        return testing::eventually([&] { return connection->state().kind == kind; });
    }
};

const std::string connecting = "changed 1 ", connected = "changed 2 ";

TEST_F(ConnectionFixture, AnAttemptStartsTheMasterEstablishesAndCommitsBeforeConnected) {
    std::atomic<bool> committed{false};
    establish = [&](const SSHCommandRunner& runner) {
        EXPECT_EQ(runner.transport().destination, "box.example");
        return MachineConnection::Outcome::connected([&](const std::function<bool()>& isCurrent) {
            // The commit runs while the state still says connecting, so whoever sees connected
            // finds the committed work done.
            EXPECT_TRUE(isCurrent());
            EXPECT_EQ(connection->state().kind, MachineState::Kind::connecting);
            committed = true;
        });
    };
    make();
    connection->connect();
    // A second connect during an attempt starts nothing: the lists below hold a single establish
    // and a single master.
    connection->connect();
    ASSERT_TRUE(reaches(MachineState::Kind::connected));
    EXPECT_TRUE(committed);
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{connecting, "establish", connected}));
    EXPECT_EQ(ssh->taken(), (std::vector<std::string>{"check box.example", "config box.example", "master box.example",
                                                      "check box.example"}))
        << "the start's own check finds the master up; no second one follows";
    // The master still answers, so a change of network makes no event.
    connection->networkChanged();
    EXPECT_EQ(takeEvents(), std::vector<std::string>{});

    connection->disconnect();
    // Both events are there as soon as disconnect returns, with no waiting: the state goes off
    // first, then the loss is told.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"changed 0 ", "lost"}));
    EXPECT_FALSE(ssh->masterUp);
}

TEST_F(ConnectionFixture, AnEstablishingStepThatThrowsMakesTheMachineUnreachableAndRetries) {
    establish = [](const SSHCommandRunner&) -> MachineConnection::Outcome {
        throw std::runtime_error("the connect script did not start");
    };
    make();
    connection->connect();
    ASSERT_TRUE(reaches(MachineState::Kind::unreachable));
    EXPECT_EQ(connection->state().reason, "the connect script did not start");
    // Waiting for the sleeper makes sure that the pause has been noted, so the list is not empty
    // when its last entry is read.
    clock->waitForSleepers(1);
    std::lock_guard lock(mutex);
    EXPECT_EQ(pauses.back(), 1s);
}

// Each pause of the back-off is said with the state: it ends when the state says the next try is.
TEST_F(ConnectionFixture, FailuresBackOffAndKeepTheFirstTime) {
    ssh->answers.master = 255;
    ssh->answers.masterErrors = "ssh: connect to host box.example port 22: Connection refused\n";
    make();
    const Date first = wall->now();
    connection->connect();
    // The table ends at 60 s and stays there, which the second 60 s shows.
    for (Duration wait : {1s, 2s, 5s, 15s, 60s, 60s}) {
        SCOPED_TRACE(wait.count());
        clock->waitForSleepers(1);
        {
            std::lock_guard lock(mutex);
            ASSERT_EQ(pauses.back(), wait);
        }
        // The wall clock moves on a minute in each round, which keeps the two times apart: in the
        // second round the state must still give the first time as its start, and one minute and
        // two seconds after it as the next try. The newline at the end of ssh's message is not
        // part of the reason.
        const MachineState state = connection->state();
        EXPECT_EQ(state, MachineState::unreachable(first, "ssh: connect to host box.example port 22: Connection refused",
                                                   wall->now() + wait));
        // The wall clock moves first. Advancing the other clock lets the next attempt run, and
        // that attempt reads the wall clock to say when it will try again.
        wall->advance(1min);
        clock->advance(wait);
        ASSERT_TRUE(testing::eventually([&] { return clock->sleeperCount() == 1 || pauses.size() > 6; }));
    }
    // Connecting by hand starts at once and restarts the table; the first time stays.
    connection->connect();
    // The last pause was 60 s, so a pause of 1 s can only come from the table starting over.
    ASSERT_TRUE(testing::eventually([&] {
        std::lock_guard lock(mutex);
        return pauses.back() == 1s;
    }));
    EXPECT_EQ(connection->state().since, first);
}

// The back-off keeps its table, but a machine that has come back is not left waiting out its
// 60 s: bringing the program to the front, or a change of the network, tries again at once. The
// table goes on from where it was should that try fail too; a connected machine is left alone.
TEST_F(ConnectionFixture, BroughtToTheFrontOrOnANetworkChangeAnUnreachableMachineTriesAgainAtOnce) {
    for (const bool byNetwork : {false, true}) {
        SCOPED_TRACE(byNetwork ? "network change" : "brought to the front");
        ssh = std::make_shared<ScriptedSSH>();
        ssh->answers.master = 255;
        ssh->answers.masterErrors = "ssh: connect to host box.example port 22: Connection refused\n";
        {
            std::lock_guard lock(mutex);
            pauses.clear();
        }
        make();
        connection->connect();
        // Lets four pauses run out, so that the fifth, of 60 s, is the one being waited out. A
        // last entry longer than the wait just ended shows that the next attempt has failed too.
        for (Duration wait : {1s, 2s, 5s, 15s}) {
            clock->waitForSleepers(1);
            clock->advance(wait);
            ASSERT_TRUE(testing::eventually([&] {
                std::lock_guard lock(mutex);
                return pauses.size() > 1 && pauses.back() > wait;
            }));
        }
        clock->waitForSleepers(1);
        {
            std::lock_guard lock(mutex);
            ASSERT_EQ(pauses.back(), 60s);
        }
        const auto hurry = [&] { byNetwork ? connection->networkChanged() : connection->hurryRetry(); };
        // Still down: one try at once, and the next wait is the table's next, not its first. The
        // log says why it came before the time the state gave.
        testing::LogCapture log;
        hurry();
        const std::string why = byNetwork ? "tries again now, before the time it gave: the network changed"
                                          : "tries again now, before the time it gave: the program came to the front";
        EXPECT_TRUE(std::ranges::any_of(log.messages(), [&](const std::string& message) { return message.ends_with(why); }));
        // The table gave five pauses: 1, 2, 5, 15 and 60 s. The sixth comes from the hurried try
        // alone, since the clock has not moved, and it is 60 s again where a table started over
        // would give 1 s.
        ASSERT_TRUE(testing::eventually([&] {
            std::lock_guard lock(mutex);
            return pauses.size() == 6;
        }));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(pauses.back(), 60s);
        }
        // The new wait must have begun before ssh's answer changes, so that the next hurry cuts a
        // wait short and finds the machine back.
        clock->waitForSleepers(1);
        ssh->answers.master = 0;
        hurry();
        EXPECT_TRUE(reaches(MachineState::Kind::connected)) << "without the clock moving";
        // Throws away the runs of the connecting, so that the list below shows only what the hurry
        // on a connected machine caused.
        ssh->taken();
        connection->hurryRetry();
        EXPECT_EQ(connection->state().kind, MachineState::Kind::connected);
        EXPECT_EQ(ssh->taken(), std::vector<std::string>{}) << "a connected machine is not asked";
        // Ends this round's connection before the next round puts another in its place.
        connection->disconnect();
    }
}

TEST_F(ConnectionFixture, WhatNeedsAPersonStopsWithoutARetry) {
    struct Case {
        const char* name;
        // Runs after a connection has been made and before it connects. It may change the answers
        // or the establish function, or make the connection again, as the case with the link does.
        std::function<void(ConnectionFixture&)> arrange;
        MachineAttention attention;
        const char* said;
    };
    const std::filesystem::path link = temp / "link";
    // The link leads to a folder that exists, so what is refused is the link and not a missing
    // target.
    std::filesystem::create_directory(temp / "real");
    std::filesystem::create_directory_symlink(temp / "real", link);
    const Case cases[] = {
        {"a key with a passphrase",
         [](ConnectionFixture& f) {
             f.ssh->answers.master = 255;
             f.ssh->answers.masterErrors = "me@box: Permission denied (publickey).\n";
         },
         {MachineAttention::Kind::signIn, "me@box: Permission denied (publickey)."}, "ssh asks to sign in"},
        {"a control folder that is a link", [&](ConnectionFixture& f) { f.make(link); },
         {MachineAttention::Kind::unsafeControlFolder, link.string() + " is a link"}, "ssh's control folder is refused"},
        {"another computer",
         [](ConnectionFixture& f) {
             f.establish = [](const SSHCommandRunner&) {
                 return MachineConnection::Outcome::needsYou({MachineAttention::Kind::differentMachine, "other"});
             };
         },
         {MachineAttention::Kind::differentMachine, "other"}, "another computer answers at its address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log says why, not only that a person is needed.
        testing::LogCapture log(true);
        ssh = std::make_shared<ScriptedSSH>();
        make();
        c.arrange(*this);
        connection->connect();
        ASSERT_TRUE(reaches(MachineState::Kind::needsYou));
        EXPECT_EQ(connection->state().attention, c.attention);
        // The loss may be told a moment after the state is seen, so this waits for it. Taking the
        // events empties the list, and each look judges only what came since the one before.
        EXPECT_TRUE(testing::eventually([&] {
            const auto seen = takeEvents();
            return !seen.empty() && seen.back() == "lost";
        }));
        // Nobody sleeps on the clock, so no back-off has begun and time alone will not bring
        // another try.
        EXPECT_EQ(clock->sleeperCount(), 0u);
        EXPECT_THAT(log.messages(), ::testing::Contains(fmt::format("{} needs a person: {} ({})", connection->id().rawValue(),
                                                                    c.said, c.attention.reason)));
        // Puts the succeeding step back, because a case may have replaced it for the whole
        // fixture.
        establish = [](const SSHCommandRunner&) {
            return MachineConnection::Outcome::connected([](const std::function<bool()>&) {});
        };
    }
}

TEST_F(ConnectionFixture, AnOutcomeThatComesAfterADisconnectIsDropped) {
    std::atomic<bool> release{false};
    std::atomic<bool> heldReturned{false};
    std::atomic<int> establishing{0};
    std::atomic<int> commits{0};
    establish = [&](const SSHCommandRunner&) {
        // The first attempt is held until the disconnect has happened.
        const bool held = establishing++ == 0;
        // The held attempt does not notice the disconnect and comes back with a success that is no
        // longer wanted.
        if (held) {
            while (!release) std::this_thread::sleep_for(1ms);
        }
        auto outcome = MachineConnection::Outcome::connected([&commits](const std::function<bool()>& isCurrent) {
            // Counts only a commit that is told it is current, so a late commit of the held
            // attempt would not count.
            if (isCurrent()) ++commits;
        });
        // The held attempt's last use of what this closure refers to: the test may end after it.
        if (held) heldReturned = true;
        return outcome;
    };
    make();
    connection->connect();
    ASSERT_TRUE(testing::eventually([&] { return establishing == 1; }));
    // This returns while the first attempt is still held, since the release comes only after it. A
    // disconnect therefore does not wait for an establishing step.
    connection->disconnect();
    release = true;
    EXPECT_EQ(connection->state(), MachineState::off());
    connection->connect();
    ASSERT_TRUE(reaches(MachineState::Kind::connected));
    // One commit for two attempts: the second one's.
    EXPECT_EQ(commits, 1);
    // The dropped attempt may still be on its way back from being let go.
    EXPECT_TRUE(testing::eventually([&] { return heldReturned.load(); }));
}

TEST_F(ConnectionFixture, ARemovalKeepsTheMasterFromEverythingButItsOwnRunner) {
    make();
    connection->connect();
    ASSERT_TRUE(reaches(MachineState::Kind::connected));
    connection->beginRemoval();
    ssh->taken();
    // A probe would now fail and make the master look dead. The three calls below must not send
    // one, nor anything else, while a removal is under way.
    ssh->answers.probe = 255;
    connection->networkChanged();
    connection->channelEnded();
    connection->callFoundUnreachable({"gone", true});
    EXPECT_EQ(ssh->taken(), std::vector<std::string>{});
    EXPECT_TRUE(ssh->masterUp);
    // An ordinary runner throws during the removal; the removal has a runner of its own.
    EXPECT_THROW(connection->runner().run(RemoteScript::make("echo", "KESTROW_x"), 1s, 10), RemoteError);
    EXPECT_TRUE(connection->removalRunner(true).ownConnection());
    // A removal called off leaves the machine connected at once, over the master that was kept up
    // all along.
    connection->cancelRemoval();
    EXPECT_EQ(connection->state().kind, MachineState::Kind::connected);
    connection->beginRemoval();
    // Only the finish ends the master and turns the state off; beginning the removal did neither.
    connection->finishRemoval();
    EXPECT_EQ(connection->state(), MachineState::off());
    EXPECT_FALSE(ssh->masterUp);
}

TEST_F(ConnectionFixture, ANewDestinationEndsTheOldMasterAndConnectsAnew) {
    testing::LogCapture log;
    make();
    connection->connect();
    ASSERT_TRUE(reaches(MachineState::Kind::connected));
    takeEvents();
    ssh->taken();
    Machine edited = connection->machine();
    edited.name = "renamed";
    // A new name alone costs nothing: ssh is not run and the master stays.
    connection->update(edited);
    EXPECT_EQ(ssh->taken(), std::vector<std::string>{});
    edited.destination = "new.example";
    connection->update(edited);
    ASSERT_TRUE(testing::eventually([&] { return connection->state().kind == MachineState::Kind::connected && events.size() >= 4; }));
    // The loss of the old connection is told before the new attempt begins, and no off state comes
    // between the two.
    EXPECT_EQ(takeEvents(), (std::vector<std::string>{"lost", connecting, "establish", connected}));
    const auto runs = ssh->taken();
    // The old master is asked to exit under its old destination before anything is run for the new
    // one.
    EXPECT_EQ(runs.front(), "exit box.example");
    EXPECT_EQ(runs.back(), "check new.example");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"m1's destination changed; connecting anew"});
}

TEST_F(ConnectionFixture, AnUnansweredChannelProbesTheMasterFirst) {
    make();
    connection->connect();
    ASSERT_TRUE(reaches(MachineState::Kind::connected));
    takeEvents();
    // The flag is false, so the master is probed before the call is believed. The probe succeeds
    // and the machine stays connected.
    connection->callFoundUnreachable({"Broken pipe", false});
    EXPECT_EQ(connection->state().kind, MachineState::Kind::connected);
    ssh->answers.probe = 255;
    connection->callFoundUnreachable({"Broken pipe", false});
    // Now the probe fails, and the caller's words become the reason. The state is there when the
    // call returns, and the wall clock stands still, so the times can be compared exactly; the
    // next try is the table's first, 1 s away.
    EXPECT_EQ(connection->state(), MachineState::unreachable(wall->now(), "Broken pipe", wall->now() + 1s));
}

TEST(MachineConnectionWordsTests, MasterPIDAndWantsAPerson) {
    // A pid= without digits is passed over, so the third text gives 77. The first number found
    // settles the matter even when it is refused: in the last text 1 is no answer, and 50 is not
    // tried. 2147483648 is one more than 32 signed bits can hold.
    const std::pair<const char*, std::optional<std::int32_t>> pids[] = {
        {"Master running (pid=4242)\r\n", 4242}, {"pid=1)", std::nullopt},  {"pid=0", std::nullopt},
        {"pid=) pid=77", 77},                   {"pid=2147483648", std::nullopt}, {"pid=1 pid=50", std::nullopt},
    };
    for (const auto& [text, pid] : pids) EXPECT_EQ(MachineConnection::masterPID(text), pid) << text;
    // Upper and lower case make no difference to the words looked for.
    EXPECT_TRUE(MachineConnection::wantsAPerson("PERMISSION DENIED (publickey)"));
    EXPECT_TRUE(MachineConnection::wantsAPerson("Host key verification failed."));
    EXPECT_FALSE(MachineConnection::wantsAPerson("ssh: connect to host x port 22: Connection timed out"));
}

TEST(MachineConnectionRealTests, ConnectsOverARealMasterAndEndsIt) {
    if (auto why = testing::TestMachine::unavailable()) GTEST_SKIP() << *why;
    testing::TestMachine machine;
    auto local = std::make_shared<SystemCommandRunner>(500ms);
    std::atomic<bool> ran{false};
    MachineConnection::Hooks hooks;
    hooks.establish = [&](const SSHCommandRunner& runner) {
        SSHCommandRunner copy = runner;
        const RemoteRunResult result = copy.run(RemoteScript::make("cat /etc/machine-id", RemoteToken::make("KESTROW_")), 20s, 100);
        // The output must be the test machine's own id, which shows that the script ran there over
        // the new master. The newline is the one that ends the file.
        ran = stringOf(result.output) == machine.machineID() + "\n";
        return MachineConnection::Outcome::connected([](const std::function<bool()>&) {});
    };
    auto connection = MachineConnection::make(MachineConnection::Parameters{
        Machine{MachineID::fromRawValue("m1").value(), "", "t", machine.destination()}, machine.controlDirectory(),
        machine.ssh(), [] { return Command::Environment{}; }, local, hooks,
        [](Duration pause) { SystemContinuousClock().sleep(pause); }, std::make_shared<testing::ManualWallClock>(), 5s, 30s,
        std::make_shared<SystemContinuousClock>()});
    connection->connect();
    ASSERT_TRUE(testing::eventually([&] { return connection->state().kind == MachineState::Kind::connected; }))
        << connection->state().reason << connection->state().attention.reason;
    EXPECT_TRUE(ran);
    EXPECT_TRUE(connection->probe());
    connection->disconnect();
    // Asks ssh directly instead of the connection, so the master itself must be gone, not just the
    // state changed.
    EXPECT_FALSE(MachineConnection::masterAnswers(machine.transport(), *local, 5s));
    EXPECT_FALSE(connection->probe());
}

// A new destination while the first attempt is still in its establish step lets that attempt go,
// and the step does not notice at once. Both ways of ending the connection for its callers, the
// shut-down as the program ends and the removal before the service frees what the computer held,
// still wait for it: nothing of it runs on, nor holds the connection, once they have returned.
TEST(MachineConnectionRealTests, EndingTheConnectionWaitsForAnAttemptThatANewDestinationLetGo) {
    if (auto why = testing::TestMachine::unavailable()) GTEST_SKIP() << *why;
    const std::vector<std::pair<std::string, std::function<void(MachineConnection&)>>> endings{
        {"shut down", [](MachineConnection& connection) { connection.shutDown(); }},
        {"removed", [](MachineConnection& connection) { connection.beginRemoval(); }},
    };
    for (const auto& [name, end] : endings) {
        SCOPED_TRACE(name);
        testing::TestMachine machine;
        auto local = std::make_shared<SystemCommandRunner>(500ms);
        // Nobody moves this clock, so a failed attempt would stay in its pause and not try again
        // by itself.
        auto retries = std::make_shared<ManualContinuousClock>();
        std::atomic<int> establishing{0};
        std::atomic<bool> endAsked{false};
        std::atomic<bool> heldReturned{false};
        MachineConnection::Hooks hooks;
        hooks.establish = [&](const SSHCommandRunner&) {
            // Only the first attempt is held; the one for the new destination passes straight
            // through.
            if (establishing++ == 0) {
                // A step that looks at its cancellation only now and then.
                while (!endAsked) std::this_thread::sleep_for(20ms);
                heldReturned = true;
            }
            return MachineConnection::Outcome::connected([](const std::function<bool()>&) {});
        };
        auto connection = MachineConnection::make(MachineConnection::Parameters{
            Machine{MachineID::fromRawValue("m1").value(), "", "t", machine.destination()}, machine.controlDirectory(),
            machine.ssh(), [] { return Command::Environment{}; }, local, hooks,
            [retries](Duration pause) { retries->sleep(pause); }, std::make_shared<testing::ManualWallClock>(), 5s, 30s,
            std::make_shared<SystemContinuousClock>()});
        connection->connect();
        ASSERT_TRUE(testing::eventually([&] { return establishing == 1; }, 60s))
            << connection->state().reason << connection->state().attention.reason;
        Machine edited = connection->machine();
        // The same address with a user before it counts as a new destination but still leads to
        // the test machine, so the second attempt can connect.
        edited.destination = std::string(testing::TestMachine::user) + "@" + machine.destination();
        connection->update(edited);
        // The newer attempt has ended: only the one let go is left running.
        ASSERT_TRUE(testing::eventually(
            [&] { return connection->state().kind == MachineState::Kind::connected; }, 60s))
            << connection->state().reason << connection->state().attention.reason;

        // Must come before the end: the end waits for the held step, which in turn waits for this
        // flag. The step looks only every 20 ms, so it has returned by the next check only if the
        // end did wait for it.
        endAsked = true;
        end(*connection);
        EXPECT_TRUE(heldReturned) << "the attempt let go ran on past the end";
        // With the test's own pointer gone, a connection that is still alive would have to be held
        // by an attempt.
        const std::weak_ptr<MachineConnection> weak = connection;
        connection.reset();
        EXPECT_TRUE(weak.expired()) << "an attempt still held the connection";
        // What the failed case leaves running ends before the test's locals go.
        EXPECT_TRUE(testing::eventually([&] { return heldReturned.load() && weak.expired(); }, 30s));
    }
}

TEST(MachineConnectionRealTests, AKeyWithAPassphraseNeedsASignInThatATerminalGives) {
    if (auto why = testing::TestMachine::unavailable()) GTEST_SKIP() << *why;
    // The connection's own start of ssh has no terminal to ask on, so a passphrase on the key ends
    // in a sign-in being needed.
    testing::TestMachine machine({.passphrase = "secret"});
    auto local = std::make_shared<SystemCommandRunner>(500ms);
    MachineConnection::Hooks hooks;
    hooks.establish = [](const SSHCommandRunner&) {
        return MachineConnection::Outcome::connected([](const std::function<bool()>&) {});
    };
    auto connection = MachineConnection::make(MachineConnection::Parameters{
        Machine{MachineID::fromRawValue("m1").value(), "", "t", machine.destination()}, machine.controlDirectory(),
        machine.ssh(), [] { return Command::Environment{}; }, local, hooks,
        [](Duration pause) { SystemContinuousClock().sleep(pause); }, std::make_shared<testing::ManualWallClock>(), 5s, 30s,
        std::make_shared<SystemContinuousClock>()});
    connection->connect();
    ASSERT_TRUE(testing::eventually([&] { return connection->state().kind == MachineState::Kind::needsYou; }));
    EXPECT_EQ(connection->state().attention.kind, MachineAttention::Kind::signIn);
    EXPECT_NE(connection->state().attention.reason.find("Permission denied"), std::string::npos);

    // The sign-in command, run in a terminal where the person types the passphrase.
    std::atomic<int> ups{0};
    // Shares the transport with the connection above, so a master started by the sign-in is one
    // that the connection can use.
    const SignInCommand signIn = MachineConnection::signIn(machine.transport(), local, [&] { ++ups; });
    EXPECT_FALSE(signIn.masterIsUp());
    // Everything the child needs is made before the fork: after it, only exec is safe. A shell leads
    // the terminal's session, as in a terminal tab: when ssh leads it itself, its exit after handing
    // over to the backgrounded master hangs the terminal up, which can end the master before it has
    // left the session.
    std::vector<std::string> words{"/bin/sh", "-c", "\"$@\"; exec sleep 120", "sh", signIn.executable.string()};
    words.insert(words.end(), signIn.arguments.begin(), signIn.arguments.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of the words, so the words must not change from here
    // on. The null after them ends the list for exec.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int terminal = -1;
    // Gives the child a terminal of its own, which this side reads and types into through the one
    // descriptor.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // The person answers every passphrase prompt the terminal shows.
    std::string seen;
    std::size_t answered = 0;
    // Reads what the terminal has to show, then types the passphrase once for each prompt not yet
    // answered. True means that at least one prompt has been answered so far, not that one was
    // answered in this call.
    const auto answerPrompts = [&] {
        char buffer[256];
        pollfd ready{terminal, POLLIN, 0};
        while (::poll(&ready, 1, 50) > 0) {
            const ssize_t count = ::read(terminal, buffer, sizeof buffer);
            if (count <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(count));
        }
        std::size_t prompts = 0;
        // Counts over everything seen, because a prompt may arrive split between two reads. With
        // two prompts seen and one answered, one more answer is typed.
        for (std::size_t at = seen.find("passphrase"); at != std::string::npos; at = seen.find("passphrase", at + 1)) ++prompts;
        for (; answered < prompts; ++answered) {
            if (::write(terminal, "secret\n", 7) != 7) return false;
        }
        return answered > 0;
    };
    ASSERT_TRUE(testing::eventually(answerPrompts)) << seen;
    ASSERT_TRUE(testing::eventually([&] {
        // Goes on answering while it waits, in case ssh asks again before the master is up.
        answerPrompts();
        return signIn.masterIsUp();
    }, std::chrono::seconds(60))) << seen;
    EXPECT_GE(ups.load(), 1);
    // Needing a person is left by connecting again. The master from the sign-in is up now, so this
    // attempt gets through without a passphrase.
    connection->connect();
    EXPECT_TRUE(testing::eventually([&] { return connection->state().kind == MachineState::Kind::connected; }));
    connection->disconnect();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(terminal);
}

}  // namespace
}  // namespace kestrow
