/*
 * Drives MachinesModel, which turns the service's list of machine statuses into the badges, homes,
 * copying lines and connection state that views read. Tests either hand lists straight to apply or
 * let the model follow a scripted service, then check the derived values and who was told of a
 * change. Order matters throughout: stored machines are seeded before the service speaks, and a
 * removed machine stays hidden until a list has come without it. Removals, waits and folder making
 * are coroutines, so their tests run the event loop with qWaitFor until a result shows.
 */
#include "KestrowUI/Machines/MachinesModel.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/Remote/MachineServiceError.h"
#include "KestrowModel/ProjectFileError.h"
#include "KestrowUI/Base/UITask.h"
#include "tests/support/MachineIDs.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/ScriptedMachineService.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include <QTest>

namespace kestrow::testing {
namespace {

Machine machine(const MachineID& id, std::string name, std::string icon = "pc") {
    Machine stored{id};
    stored.name = std::move(name);
    stored.icon = std::move(icon);
    return stored;
}

// The index is settled and the first copy done, so a status made here adds nothing to the
// unsettled or copying lists. A test that wants either has to change those fields itself.
MachineStatus status(const MachineID& id, std::string name, MachineState state, std::string icon = "pc") {
    MachineStatus listed{machine(id, std::move(name), std::move(icon)), std::move(state)};
    listed.hasIndexSettled = true;
    listed.mirror.isFirstSyncDone = true;
    return listed;
}

std::vector<std::string> names(const std::vector<MachineBadge>& badges) {
    std::vector<std::string> all;
    for (const auto& badge : badges) all.push_back(badge.name);
    return all;
}

TEST(MachinesModel, SeededMachinesStayUntilTheServiceListsSomething) {
    MachinesModel model;
    // Seeding shows what was stored before anything is known of the machines, so both are dimmed
    // and count as unsettled.
    model.seed({machine(mini, "mini"), machine(build, "build")});
    EXPECT_EQ(names(model.orderedBadges()), (std::vector<std::string>{"mini", "build"})) << "the store's order";
    EXPECT_EQ(model.badges.get().at(mini).look, MachineBadge::Look::dimmed);
    EXPECT_EQ(model.unsettled.get(), (std::set<MachineID>{mini, build}));
    EXPECT_TRUE(model.copying.get().empty());

    model.apply({}, true);
    EXPECT_EQ(model.badges.get().size(), 2u) << "an empty first list leaves the stored machines shown";

    // The first list with something in it replaces the seeded machines outright: mini is not in it
    // and goes. From here on the service's word counts, even when it is an empty list.
    model.apply({status(build, "build", MachineState::connected())}, true);
    EXPECT_EQ(names(model.orderedBadges()), std::vector<std::string>{"build"});
    model.seed({machine(mini, "mini")});
    EXPECT_EQ(model.badges.get().size(), 1u) << "seeding after the service spoke is ignored";

    model.apply({}, true);
    EXPECT_TRUE(model.badges.get().empty()) << "once heard from, an empty list empties everything";
    EXPECT_TRUE(model.statusList.get().empty());
    EXPECT_TRUE(model.connected.get().empty());
}

TEST(MachinesModel, DerivesEachListFromTheFirstStatusOfAMachine) {
    MachinesModel model;
    auto copyingMini = status(mini, "mini", MachineState::connected(), "cube");
    // The total comes before the number done here, 12 and then 3, while MachineCopying below takes
    // them the other way round, 3 and then 12.
    copyingMini.mirror = MirrorProgress{12, 3, 0, true, false};
    copyingMini.facts = MachineFacts{};
    copyingMini.facts->home = "/home/ana";
    auto unsettledOff = status(build, "build", MachineState::off(), "cube");
    unsettledOff.hasIndexSettled = false;
    // Has mini's ID but another name, state and home. None of these may win: mini keeps its name
    // and home, and still counts as connected although this later entry says off.
    auto duplicate = status(mini, "second mini", MachineState::off());
    duplicate.facts = MachineFacts{};
    duplicate.facts->home = "/elsewhere";
    model.apply({copyingMini, unsettledOff, duplicate}, true);

    EXPECT_EQ(model.badges.get().at(mini).name, "mini");
    EXPECT_EQ(model.homes.get(), (std::map<MachineID, std::string>{{mini, "/home/ana"}}));
    EXPECT_EQ(model.copying.get(), std::vector<MachineCopying>{(MachineCopying{mini, "mini", 3, 12})})
        << "only a connected machine copies";
    EXPECT_EQ(model.unsettled.get(), std::set<MachineID>{build});
    EXPECT_TRUE(model.isConnected(mini));
    EXPECT_EQ(model.iconOwners().at("cube"), (std::vector<std::string>{"mini", "build"}));
    // Both first entries use "cube", so "pc" can only come from the duplicate. The used icons are
    // therefore gathered from the whole list, unlike the badges.
    EXPECT_EQ(model.usedIcons(), (std::set<std::string>{"cube", "pc"}));
}

// A view drawing one machine's badge is told only of that badge's changes: lists that only move
// copy counters tell no badge (the copying line still follows them), a machine dropping out of
// reach tells its own badge alone, and badges set without a list reach their views too.
TEST(MachinesModel, AListTellsOnlyTheBadgesItChanged) {
    MachinesModel model;
    const MachineID studio = *MachineID::fromRawValue("0000000000000003");
    std::vector<MachineStatus> list;
    for (const auto& [id, name] : std::vector<std::pair<MachineID, std::string>>{{mini, "mini"}, {build, "build"}, {studio, "studio"}}) {
        list.push_back(status(id, name, MachineState::connected()));
        list.back().mirror = MirrorProgress{40, 1, 0, true, false};
    }
    model.apply(list, true);

    std::map<MachineID, int> told;
    // An observation reports one change and is then spent, so the callback registers itself again;
    // without that a second change would go uncounted. The ID is captured by value because the
    // callback runs after this call's parameter is gone.
    std::function<void(MachineID)> follow = [&](MachineID machine) {
        withObservationTracking([&model, machine] { model.badge(machine); },
                                [&, machine] {
                                    ++told[machine];
                                    follow(machine);
                                });
    };
    for (const auto& each : list) follow(each.id());
    int wholeMapTold = 0;
    // Reads the whole map, so it would be told of a change to any badge. It catches a model that
    // sets an equal map again, which the per-machine followers alone might miss.
    std::function<void()> followAll = [&] {
        withObservationTracking([&] { model.badges.get(); },
                                [&] {
                                    ++wholeMapTold;
                                    followAll();
                                });
    };
    followAll();

    // step % 3 picks the entries 2, 0, 1 and 2 again, so each machine's counter moves at least
    // once. The last write leaves studio, at index 2, with 5 of 40 done, which is the value
    // expected below.
    for (int step = 2; step < 6; ++step) {
        list[static_cast<std::size_t>(step % 3)].mirror.filesDone = step;
        model.apply(list, true);
    }
    EXPECT_TRUE(told.empty()) << "counters moved: no badge changed";
    EXPECT_EQ(wholeMapTold, 0);
    EXPECT_EQ(model.copying.get().at(2), (MachineCopying{studio, "studio", 5, 40})) << "the copying line follows the counters";

    // One machine of three changes state. The exact map comparison shows both that build's
    // follower was told once and that the other two were not told at all.
    list[1].state = MachineState::unreachable(Date{}, "timed out");
    model.apply(list, true);
    EXPECT_EQ(told, (std::map<MachineID, int>{{build, 1}}));
    EXPECT_EQ(model.badge(build)->look, MachineBadge::Look::dimmedWithBadge);
    EXPECT_FALSE(model.isConnected(build));
    model.apply(list, true);
    EXPECT_EQ(told, (std::map<MachineID, int>{{build, 1}})) << "the same list again tells nobody";

    // Bypasses apply and sets the map directly. The follower of the erased badge must still hear
    // of it, and badge then gives no value for studio.
    auto byHand = model.badges.get();
    byHand.erase(studio);
    model.badges.set(byHand);
    EXPECT_EQ(told, (std::map<MachineID, int>{{build, 1}, {studio, 1}}));
    EXPECT_EQ(model.badge(studio), std::nullopt);
    EXPECT_EQ(model.badge(mini)->name, "mini");
}

TEST(MachinesModel, FirstFreeIcon) {
    struct Case {
        bool isMac;
        std::set<std::string> used;
        std::string icon;
    };
    const std::set<std::string> every(MachinesModel::icons.begin(), MachinesModel::icons.end());
    // The search starts at a different icon for a Mac, then takes the first one not in use. With
    // the laptop and macmini taken a Mac gets desktopcomputer; with four taken it reaches
    // server.rack. Other machines start at server.rack, so the same used laptop and macmini change
    // nothing for them. When all are taken, the starting icon is used again.
    const std::vector<Case> cases{
        {false, {}, "server.rack"},
        {true, {}, "laptopcomputer"},
        {true, {"laptopcomputer", "macmini"}, "desktopcomputer"},
        {false, {"laptopcomputer", "macmini"}, "server.rack"},
        {true, {"laptopcomputer", "macmini", "desktopcomputer", "display"}, "server.rack"},
        {false, every, "server.rack"},
        {true, every, "laptopcomputer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MachinesModel::firstFreeIcon(c.isMac, c.used), c.icon) << c.isMac << " with " << c.used.size() << " used";
    }
}

// A model with two listed machines, mini connected and build off, that records whom a removal
// tells. The callbacks capture this, so an instance must stay where it was made. Member order
// matters: service comes before the model built from it, and task is last so that it is destroyed
// before the fields its body writes.
struct Removal {
    std::shared_ptr<ScriptedMachineService> service = std::make_shared<ScriptedMachineService>();
    MachinesModel model{service};
    std::vector<MachineID> forgotten;
    std::vector<MachineID> told;
    std::optional<std::string> failure;
    bool done = false;
    UITask task;

    Removal() {
        model.forgetOpenSessions = [this](const MachineID& machine) { forgotten.push_back(machine); };
        // Two handlers under separate keys, so one removal puts the ID into told twice. That shows
        // each registered handler is called, not just the latest.
        model.removalHandlers[Uuid::random()] = [this](const MachineID& machine) { told.push_back(machine); };
        model.removalHandlers[Uuid::random()] = [this](const MachineID& machine) { told.push_back(machine); };
        model.apply({status(mini, "mini", MachineState::connected()), status(build, "build", MachineState::off())}, true);
    }

    // Runs one removal to its end, whether it succeeds or throws; an error is kept as text in
    // failure. done is reset first, or a second removal would stop waiting at once. The ASSERT
    // leaves only this function when it times out, so the calling test goes on to its own checks.
    void remove(const MachineID& machine) {
        done = false;
        auto body = [this, machine](std::stop_token) -> QCoro::Task<> {
            try {
                co_await model.remove(machine, true);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            done = true;
        };
        task = UITask(std::move(body), "removal");
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    }
};

TEST(MachinesModel, ARemovalHidesTheMachineUntilAListHasGoneWithoutIt) {
    Removal f;
    f.remove(mini);
    EXPECT_EQ(f.service->recorded(), std::vector<std::string>{"remove a1b2c3d4e5f60718 stopping"});
    EXPECT_FALSE(f.model.shows(mini));
    EXPECT_TRUE(f.model.shows(build));
    EXPECT_EQ(f.forgotten, std::vector<MachineID>{mini}) << "the open sessions lose its keys once, with any windows";
    EXPECT_EQ(f.told, (std::vector<MachineID>{mini, mini}));

    // This list still has mini, as one sent before the removal took effect would.
    f.model.apply({status(mini, "mini", MachineState::connected()), status(build, "build", MachineState::off())}, true);
    EXPECT_FALSE(f.model.badges.get().contains(mini)) << "a stale list does not bring it back";
    EXPECT_FALSE(f.model.isConnected(mini));

    // A list without mini ends the hiding, so the next list that has it counts as a real return.
    // Without this step the following apply would still be filtered.
    f.model.apply({status(build, "build", MachineState::off())}, true);
    f.model.apply({status(mini, "mini", MachineState::off()), status(build, "build", MachineState::off())}, true);
    EXPECT_TRUE(f.model.shows(mini)) << "listed again after it was seen gone";

    // Adding does not wait for a list: added lifts the hiding directly, though no list has come
    // without build.
    f.remove(build);
    f.model.added(build);
    EXPECT_TRUE(f.model.shows(build)) << "added again shows it at once";
}

TEST(MachinesModel, AFailedRemovalChangesNothing) {
    Removal f;
    // The service throws before anything is removed. The model must hide the machine and run its
    // callbacks only after the service has succeeded, or a failure would lose open sessions of a
    // machine that is still there.
    f.service->onRemove = [](const MachineID& machine, bool) { throw MachineServiceError::unknownMachine(machine); };
    f.remove(mini);
    ASSERT_TRUE(f.failure);
    EXPECT_TRUE(f.model.shows(mini));
    EXPECT_TRUE(f.forgotten.empty());
    EXPECT_TRUE(f.told.empty());
}

// Make Folder of a remote folder sheet works through the machine's own files: it makes the
// folder there, and a machine with no files to give or a folder already there is said in the
// sheet's words.
TEST(MachinesModel, MakesAFolderThroughTheMachinesFilesAndSaysWhyNot) {
    auto service = std::make_shared<ScriptedMachineService>();
    MachinesModel machines(service);
    ASSERT_TRUE(machines.makeFolder);
    TempDir there{"make-there"};
    const std::string target = (there / "new").string();
    // Answers from the local disk in place of the machine. The path is taken by value because a
    // coroutine may outlive the caller's string.
    const RemoteFolderModel::LookUp lookUp = [](std::string path, MachineID) -> QCoro::Task<RemoteFolderAnswer> {
        co_return std::filesystem::is_directory(path) ? RemoteFolderAnswer::exists(path) : RemoteFolderAnswer::missing();
    };
    // Takes a new sheet through one attempt: the lookup finds the folder missing, the sheet offers
    // to make it, and making starts at once and is waited out. The outcome is left to the caller,
    // since the message or the chosen path can arrive after isMaking has turned false.
    const auto makeOnce = [&] {
        auto sheet = RemoteFolderModel::make(mini, "mini", target, std::nullopt, machines.makeFolder, lookUp,
                                             std::make_shared<ManualAwaitableClock>());
        sheet->submit();
        EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->folderToMake().has_value(); }, 5000));
        sheet->makeFolder();
        EXPECT_TRUE(sheet->isMaking());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !sheet->isMaking(); }, 5000));
        return sheet;
    };

    // The service has no file system yet, so there is nothing to make the folder with, and this is
    // worded as the machine not being connected.
    auto refused = makeOnce();
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused->message().has_value(); }, 5000));
    EXPECT_EQ(refused->message(), "The folder could not be made: mini is not connected.");
    EXPECT_FALSE(std::filesystem::exists(target));

    service->fileSystem = std::make_shared<LocalProjectFileSystem>(LocalProjectFileSystem::Lister{}, nullptr,
                                                                   std::vector<std::filesystem::path>{}, there.path());
    auto made = makeOnce();
    EXPECT_TRUE(std::filesystem::is_directory(target));
    // Making alone does not choose the folder. The sheet looks the path up again and takes it once
    // the lookup says that it exists.
    ASSERT_TRUE(QTest::qWaitFor([&] { return made->chosen().has_value(); }, 5000)) << "asked again once made";
    EXPECT_EQ(made->chosen(), target);
    EXPECT_EQ(made->message(), std::nullopt);
    const auto calls = service->recorded();
    // One request for mini's files per attempt, the refused one included. The model asks anew each
    // time, which is how the second attempt finds the file system set in between.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "files " + mini.rawValue()), 2);

    // The item's name is the last component of the target path. Cancellation has its own words,
    // and other exceptions give their text with a period added.
    EXPECT_EQ(RemoteFolderModel::whyNotMade(std::make_exception_ptr(ProjectFileError::exists()), target, "mini"),
              "The folder could not be made: there is already an item called \u201cnew\u201d there.");
    EXPECT_EQ(RemoteFolderModel::whyNotMade(std::make_exception_ptr(CancellationError{}), "/", "mini"),
              "The folder could not be made: it was stopped before mini answered.");
    EXPECT_EQ(RemoteFolderModel::whyNotMade(std::make_exception_ptr(std::runtime_error("disk full")), target, "mini"),
              "The folder could not be made: disk full.");
}

TEST(MachinesModel, WaitsEndWhenTheMachineConnectsOrIsRemoved) {
    Removal f;
    struct Wait {
        std::optional<bool> connected;
        bool cancelled = false;
        UITask task;
    };
    // Starts a wait that writes its outcome into the given record. The record is captured by
    // reference, so it has to outlive the task. Cancellation arrives as an exception and is kept
    // apart from the false that a removal gives.
    auto wait = [&](const MachineID& machine, Wait& into) {
        auto body = [&f, &into, machine](std::stop_token stop) -> QCoro::Task<> {
            try {
                into.connected = co_await f.model.waitUntilConnected(machine, stop);
            } catch (const CancellationError&) {
                into.cancelled = true;
            }
        };
        into.task = UITask(std::move(body), "wait");
    };
    Wait already, connects, removed, cancelled;
    wait(mini, already);
    // Checked without running the event loop: the task starts at once, and a wait on a connected
    // machine finishes without suspending.
    EXPECT_EQ(already.connected, true) << "a connected machine answers at once";

    wait(build, connects);
    wait(build, cancelled);
    EXPECT_EQ(f.model.connectionWaiters(), 2);
    f.model.apply({status(mini, "mini", MachineState::connected()), status(build, "build", MachineState::connected())}, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return connects.connected.has_value(); }, 10000));
    EXPECT_TRUE(*connects.connected);

    // Takes both machines out of connection again, since a wait on a connected one would end
    // straight away.
    f.model.apply({status(mini, "mini", MachineState::connecting()), status(build, "build", MachineState::off())}, true);
    wait(mini, removed);
    // Reuses the record of a wait that has already been resumed, so its connected value may be
    // left over from then. Only the cancelled flag tells how this second wait ended.
    wait(build, cancelled);
    cancelled.task.cancel();
    f.remove(mini);
    ASSERT_TRUE(QTest::qWaitFor([&] { return removed.connected.has_value() && cancelled.cancelled; }, 10000));
    EXPECT_FALSE(*removed.connected) << "a removed machine's waiter is resumed";
    // Cancelled and removed waiters must both be taken off the list, not only those whose machine
    // connected.
    EXPECT_EQ(f.model.connectionWaiters(), 0);
}

TEST(MachinesModel, FollowsTheServiceStatusStreamOnceStarted) {
    auto service = std::make_shared<ScriptedMachineService>();
    MachinesModel model(service);
    model.seed({machine(mini, "mini")});
    // Published before the model listens, and empty, so it must not clear the seeded machine. The
    // second start below must be harmless.
    service->publish({});
    model.start();
    model.start();
    service->publish({status(build, "build", MachineState::connecting())});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.badges.get().contains(build); }, 10000));
    EXPECT_FALSE(model.badges.get().contains(mini));
    EXPECT_EQ(model.badges.get().at(build).tooltip, "build \u00b7 connecting");
    model.stop();
}

// Coming to the front hurries the machines' retries; going to the back, or after stop(), nothing.
TEST(MachinesModel, BringingTheProgramToTheFrontHasTheServiceRetryAtOnce) {
    auto service = std::make_shared<ScriptedMachineService>();
    MachinesModel model(service);
    const auto told = [&] {
        // The calls are counted under their lock, because the service may record them while the
        // test is reading.
        return service->calls.withLock([](const std::vector<std::string>& all) {
            return std::count(all.begin(), all.end(), "applicationBecameActive");
        });
    };
    model.start();
    // The signals are emitted by hand, so no window has to gain or lose focus. Inactive comes
    // first: a count of exactly 1 after both shows that only becoming active is passed on.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    ASSERT_TRUE(QTest::qWaitFor([&] { return told() == 1; }, 10000));
    model.stop();
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // There is no condition to wait for when nothing should happen, so the event loop runs for a
    // short while to let a wrong call arrive before the count is checked.
    QTest::qWait(100);
    EXPECT_EQ(told(), 1);
}

}  // namespace
}  // namespace kestrow::testing
