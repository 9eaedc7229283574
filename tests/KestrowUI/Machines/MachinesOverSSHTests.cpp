#include "KestrowCore/Remote/RemoteMachines.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Machines/AddMachineModel.h"
#include "KestrowUI/Machines/AddMachineSheet.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Machines/SignInModel.h"
#include "KestrowUI/Machines/SignInSheet.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "tests/KestrowCore/Indexing/IndexerWorld.h"
#include "tests/KestrowUI/Base/MainThreadStall.h"
#include "tests/support/IdleMirror.h"
#include "tests/support/TestMachine.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <iostream>
#include <mutex>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;
using Phase = AddMachineModel::Phase;

// A mirror that copies nothing: its channel stays open and it reports no progress.
class OpenIdleMirror final : public IdleMirror {
public:
    Stream<std::monostate> channelEnded() override { return kept<std::monostate>(endings_); }
    Stream<MirrorProgress> progress() override { return kept<MirrorProgress>(progressed_); }

private:
    template <class Value>
    Stream<Value> kept(std::vector<typename Stream<Value>::Continuation>& into) {
        auto [stream, continuation] = Stream<Value>::make();
        std::lock_guard lock(mutex_);
        into.push_back(continuation);
        return std::move(stream);
    }
    std::mutex mutex_;
    std::vector<Stream<std::monostate>::Continuation> endings_;
    std::vector<Stream<MirrorProgress>::Continuation> progressed_;
};

// The machine service as the program makes it, over a store on disk, reaching the test machine
// through its ssh wrapper.
std::shared_ptr<RemoteMachines> serviceFor(const TestMachine& machine, IndexerWorld& world) {
    RemoteMachines::Parameters parameters;
    parameters.configuration = RemoteMachines::Configuration{MachineFiles(world.folder / "support"), machine.controlDirectory(),
                                                             machine.ssh(), world.folder / "ssh-config", false, "0123456789ab"};
    parameters.store = world.database;
    parameters.registry = world.registry;
    parameters.indexer = world.indexer;
    parameters.resolvers = world.machineProjects;
    auto mirror = std::make_shared<OpenIdleMirror>();
    parameters.mirrors = [mirror](const MachineID&, const std::filesystem::path&) { return mirror; };
    parameters.providers = [](const MachineProviderSetup& setup) -> std::shared_ptr<const SessionProvider> {
        return std::make_shared<FakeProvider>(setup.provider, std::vector<std::filesystem::path>{
                                                                  setup.home / ("." + std::string(toString(setup.provider)))});
    };
    parameters.environment = [] { return Command::Environment{}; };
    parameters.local = std::make_shared<SystemCommandRunner>(500ms);
    parameters.clock = std::make_shared<SystemWallClock>();
    parameters.sleep = [](Duration pause) { SystemContinuousClock().sleep(pause); };
    parameters.thisMac = [] { return std::optional<std::string>("linux:0123"); };
    return RemoteMachines::make(std::move(parameters));
}

bool shows(const KestrowTerminalView& view, const std::string& text) {
    const TerminalSnapshot screen = view.snapshot();
    return std::ranges::any_of(screen.lines, [&](const auto& line) { return line.text.find(text) != std::string::npos; });
}

// The longest turns of the event loop while a computer is tested, signed in to and removed.
struct Turns {
    std::chrono::milliseconds testing{}, signingIn{}, removing{};
};

// A computer added from the add sheet as a person adds it, over the application's machines model
// and the real machine service: its test stops where ssh needs the key's passphrase, the answer
// typed in the sign-in sheet's terminal lets the test go on, Add adds it, and then it is removed.
void addAndRemove(const std::shared_ptr<MachinesModel>& machines, const std::shared_ptr<SQLiteSessionStore>& store, Turns& turns) {
    const auto timers = std::make_shared<TimerAwaitableClock>();
    const auto model = AddMachineModel::make(machines);
    AddMachineSheet sheet(model, {}, timers, [] {});
    sheet.show();
    {
        MainThreadStall stall;
        QTest::keyClicks(sheet.destinationField(), TestMachine::alias);
        QTest::keyClick(sheet.destinationField(), Qt::Key_Return);
        ASSERT_TRUE(turnUntil([&] { return model->signInLine.get().has_value(); }, 60s))
            << "the test did not stop for the passphrase";
        turns.testing = stall.longest();
    }
    {
        MainThreadStall stall;
        sheet.signIn();
        const auto terminal = [&]() -> KestrowTerminalView* {
            SignInSheet* signIn = sheet.signInSheet();
            return signIn && signIn->model() ? signIn->model()->terminalView() : nullptr;
        };
        ASSERT_TRUE(turnUntil([&] { return terminal() && shows(*terminal(), "passphrase"); }, 60s)) << "ssh asked nothing";
        QTest::keyClicks(terminal(), "secret");
        QTest::keyClick(terminal(), Qt::Key_Return);
        ASSERT_TRUE(turnUntil([&] { return model->phase.get().kind == Phase::Kind::finished; }, 120s))
            << "the test did not go on after the sign-in";
        turns.signingIn = stall.longest();
    }
    ASSERT_EQ(model->phase.get(), Phase::finished(true));
    EXPECT_FALSE(sheet.signInSheet()) << "the sign-in sheet stayed";

    sheet.perform();
    ASSERT_TRUE(turnUntil([&] { return machines->statusList.get().size() == 1; }, 60s)) << "the computer was not added";
    const MachineID added = machines->statusList.get().front().id();
    ASSERT_TRUE(turnUntil([&] { return machines->isConnected(added); }, 60s));
    {
        MainThreadStall stall;
        UITask removal([&](std::stop_token) -> QCoro::Task<> { co_await machines->remove(added, true); }, "removal");
        ASSERT_TRUE(turnUntil([&] { return removal.isFinished(); }, 60s));
        ASSERT_TRUE(turnUntil([&] { return machines->statusList.get().empty(); }, 30s));
        turns.removing = stall.longest();
    }
    EXPECT_TRUE(store->machines().empty());
}

// Through a test and a removal the main thread's event loop turns at least once a frame. The
// sign-in's longest turn is the one that opens its sheet and makes and lays out its terminal
// view: it is told, and held only to a generous bound that a blocking call would pass. The first
// time in a process also loads what any window's first dialog and terminal need (fonts, code
// paged in); it is told, and the second time is held.
TEST(MachinesOverSSH, ATestASignInAndARemovalKeepTheEventLoopTurning) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    TestMachine machine({.passphrase = "secret"});
    IndexerWorld world{false};
    const auto service = serviceFor(machine, world);
    service->start();
    const auto machines = std::make_shared<MachinesModel>(service);
    machines->start();

    Turns first, again;
    addAndRemove(machines, world.database, first);
    if (::testing::Test::HasFatalFailure()) return;
    addAndRemove(machines, world.database, again);
    if (::testing::Test::HasFatalFailure()) return;
    for (const auto& [when, turns] : {std::pair{"first", first}, std::pair{"again", again}}) {
        std::cout << "longest turn of the event loop, " << when << ": test " << turns.testing.count() << " ms, sign-in "
                  << turns.signingIn.count() << " ms, removal " << turns.removing.count() << " ms\n";
    }
    EXPECT_LE(again.testing, longestTurn);
    EXPECT_LE(again.signingIn, 4 * longestTurn);
    EXPECT_LE(again.removing, longestTurn);
}

}  // namespace
}  // namespace kestrow::testing
