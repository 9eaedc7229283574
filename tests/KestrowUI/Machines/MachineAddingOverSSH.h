#pragma once

// Adding a computer from the add sheet as a person adds it, against the test machine (sshd on
// 127.0.0.1) through the application's machines model and the real machine service, and removing
// it again, while the longest turn of the main thread's event loop is noted for each step. The
// over-ssh tests hold these turns to a frame; the release benchmark reports them.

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

#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::testing {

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

// The machine service over a store on disk, reaching the test machine through its ssh wrapper.
inline std::shared_ptr<RemoteMachines> serviceFor(const TestMachine& machine, IndexerWorld& world) {
    using namespace std::chrono_literals;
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
    parameters.thisComputer = [] { return std::optional<std::string>("linux:0123"); };
    parameters.continuousClock = std::make_shared<SystemContinuousClock>();
    return RemoteMachines::make(std::move(parameters));
}

inline bool shows(const KestrowTerminalView& view, const std::string& text) {
    const TerminalSnapshot screen = view.snapshot();
    return std::ranges::any_of(screen.lines, [&](const auto& line) { return line.text.find(text) != std::string::npos; });
}

// The longest turns of the event loop while a computer is tested, signed in to and removed.
struct Turns {
    std::chrono::milliseconds testing{}, signingIn{}, removing{};
};

// The sign-in sheet while ssh waits for the passphrase, for a look at it.
using SignInShown = std::function<void(SignInSheet&)>;

// A computer added from the add sheet: its test stops where ssh needs the key's passphrase, the
// answer typed in the sign-in sheet's terminal lets the test go on, Add adds it, and then it is
// removed. What went wrong, if anything.
inline std::optional<std::string> addAndRemove(const std::shared_ptr<MachinesModel>& machines,
                                               const std::shared_ptr<SQLiteSessionStore>& store, Turns& turns,
                                               const SignInShown& shown = {}) {
    using namespace std::chrono_literals;
    using Phase = AddMachineModel::Phase;
    const auto timers = std::make_shared<TimerAwaitableClock>();
    const auto model = AddMachineModel::make(machines);
    AddMachineSheet sheet(model, {}, timers, [] {});
    sheet.show();
    {
        MainThreadStall stall;
        QTest::keyClicks(sheet.destinationField(), TestMachine::alias);
        QTest::keyClick(sheet.destinationField(), Qt::Key_Return);
        if (!turnUntil([&] { return model->signInLine.get().has_value(); }, 60s)) return "the test did not stop for the passphrase";
        turns.testing = stall.longest();
    }
    {
        MainThreadStall stall;
        sheet.signIn();
        const auto terminal = [&]() -> KestrowTerminalView* {
            SignInSheet* signIn = sheet.signInSheet();
            return signIn && signIn->model() ? signIn->model()->terminalView() : nullptr;
        };
        if (!turnUntil([&] { return terminal() && shows(*terminal(), "passphrase"); }, 60s)) return "ssh asked nothing";
        if (shown) shown(*sheet.signInSheet());
        QTest::keyClicks(terminal(), "secret");
        QTest::keyClick(terminal(), Qt::Key_Return);
        if (!turnUntil([&] { return model->phase.get().kind == Phase::Kind::finished; }, 120s))
            return "the test did not go on after the sign-in";
        turns.signingIn = stall.longest();
    }
    if (model->phase.get() != Phase::finished(true)) return "the test did not pass after the sign-in";
    if (sheet.signInSheet()) return "the sign-in sheet stayed";

    sheet.perform();
    if (!turnUntil([&] { return machines->statusList.get().size() == 1; }, 60s)) return "the computer was not added";
    const MachineID added = machines->statusList.get().front().id();
    if (!turnUntil([&] { return machines->isConnected(added); }, 60s)) return "the computer added did not connect";
    {
        MainThreadStall stall;
        UITask removal([&](std::stop_token) -> QCoro::Task<> { co_await machines->remove(added, true); }, "removal");
        if (!turnUntil([&] { return removal.isFinished(); }, 60s)) return "the removal did not end";
        if (!turnUntil([&] { return machines->statusList.get().empty(); }, 30s)) return "the computer stayed listed";
        turns.removing = stall.longest();
    }
    if (!store->machines().empty()) return "the computer stayed in the store";
    return std::nullopt;
}

}  // namespace kestrow::testing
