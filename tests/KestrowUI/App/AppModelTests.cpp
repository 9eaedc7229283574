#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Common/ProjectGroup.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Windows/WindowRegistry.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/App/FakeSessionStore.h"
#include "tests/support/LogCapture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using namespace testing::appmodel;

TEST(AppModel, ASecondaryRecordCarriesNoTabsFontForeignViewsOrUnended) {
    Fixture f;
    f.openSessions->add(summaryOf("claude:a"));
    auto state = f.model(secondWindow())->windowRecord().current();
    EXPECT_TRUE(state.recent.empty());
    EXPECT_FALSE(state.terminalFontSize || state.foreignViews || state.unended);
    auto primary = f.model()->windowRecord().current();
    EXPECT_EQ(primary.recent, std::vector<std::string>{"claude:a"});
    EXPECT_TRUE(primary.terminalFontSize && primary.foreignViews && primary.unended);
}

TEST(AppModel, SavesHeldOffDuringTheRestoreThenDebouncedToOneWriteOfTheLastRecord) {
    Fixture f;
    f.store->hold();
    auto model = f.model();
    model->start();
    // The user projects' own read may be held beside it: wait for the window record's read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReadsOf("window") == 1; }, 10000));
    model->panes().setSidebarWidth(400, 10000);  // made by the person while the restore reads
    EXPECT_TRUE(model->recordSaving().saveHeldOff.get());
    EXPECT_FALSE(model->recordSaving().pendingState.get());
    f.store->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));
    EXPECT_FALSE(model->recordSaving().saveHeldOff.get());
    ASSERT_TRUE(model->recordSaving().pendingState.get());
    EXPECT_EQ(model->panes().sidebarWidth.get(), 400);  // the empty record did not undo it

    for (int width = 300; width < 310; ++width) {
        model->panes().setSidebarWidth(width, 10000);
    }
    f.timers->advance(399ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.store->writes(), 0);
    f.timers->advance(1ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->writes() == 1; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->recordSaving().pendingState.get(); }, 10000));
    auto written = WindowState::fromJsonText(*f.store->row("window"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->sidebarWidth, 309);
}

TEST(AppModel, AFailingWriteIsLoggedAndTheWindowGoesOn) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    testing::LogCapture log;
    f.store->failRowWrites = true;
    model->panes().setSidebarVisible(false);
    f.timers->advance(400ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->recordSaving().pendingState.get(); }, 10000));
    auto messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.starts_with("the window state could not be saved: "); }),
              1);
}

TEST(AppModel, ClosingASecondaryWindowRemovesItsRowUnlessTheApplicationTerminates) {
    Fixture f;
    auto registry = std::make_shared<WindowRegistry>();
    auto primary = f.model();
    auto second = f.model(secondWindow());
    registry->add(primary->registryView());
    registry->add(second->registryView());
    f.store->putRow(WindowRecordSaving::stateKey(secondWindow()), R"({"recent": [], "sidebarVisible": true})");
    registry->windowClosed(secondWindow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f.store->row(WindowRecordSaving::stateKey(secondWindow())); }, 10000));

    auto third = f.model(secondWindow());
    registry->add(third->registryView());
    Fixture::restored(third);
    third->panes().setSidebarVisible(false);
    registry->applicationWillTerminate();
    registry->windowClosed(secondWindow());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->row(WindowRecordSaving::stateKey(secondWindow())).has_value(); }, 10000));
    EXPECT_FALSE(WindowState::fromJsonText(*f.store->row(WindowRecordSaving::stateKey(secondWindow())))->sidebarVisible);
}

// Which saved tabs come back, and with which marks.
struct TabCase {
    const char* name;
    std::string saved;
    bool stored;        // the store knows the session
    bool pinned;
    bool live;          // the runner runs it
    bool shells;        // shells were adopted under the saved key
    bool unended;       // the record has an unended entry for it
    bool machineSilent; // its machine is shown and has not answered
    bool shortfall;     // this computer's tmux reading is incomplete
    bool restored;
    bool awaiting;
    bool lost;
    bool prompted = true; // the list shows it (it has a first prompt)
    bool whole = true;    // its unended entry kept the session's agent and folder
    bool pending = false; // the window came before this computer's sessions were taken back
};

class RestoredTabs : public ::testing::TestWithParam<TabCase> {};

TEST_P(RestoredTabs, FollowTheSourcesInOrder) {
    const auto& c = GetParam();
    Fixture f;
    const auto saved = key(c.saved);
    auto summary = summaryOf(c.saved);
    summary.isPinned = c.pinned;
    if (c.prompted) summary.firstQuery = "fix the build";
    if (c.stored || c.pinned) f.store->putSession(summary);
    if (c.live) f.runner->record({saved, execution(ExecutionHost::Tmux{"s", "k"})});
    if (c.shells) f.runner->shells.record(execution(ExecutionHost::Tmux{"s", "shell"}), nullptr, saved);
    if (auto machine = saved.machine(); machine && c.machineSilent) {
        f.machines->badged.set({*machine});
    }
    if (c.shortfall) f.runner->hostedShortfall.set("tmux did not answer");
    f.runner->hostedAdoptionPending.set(c.pending);
    f.runner->noteHostedSurvey(!c.shortfall && !c.pending);
    const auto lostExecution = ExecutionID::random();
    WindowState record;
    record.recent = {c.saved};
    if (c.unended) {
        std::optional<WindowState::Held> held;
        if (c.whole) held = WindowState::Held{ProviderID::codex, "/srv/app"};
        record.unended = std::vector<WindowState::Unended>{{c.saved, lostExecution, held}};
    }
    f.store->putRow("window", record.jsonText());

    auto model = f.model();
    Fixture::restored(model);
    EXPECT_EQ(f.openSessions->contains(saved), c.restored);
    EXPECT_EQ(f.openSessions->awaitingServer.get().contains(saved), c.awaiting);
    auto mark = f.openSessions->lostMark(saved);
    EXPECT_EQ(mark.has_value(), c.lost);
    if (mark) {
        EXPECT_EQ(mark->execution, lostExecution);
    }
}

const std::string machineKey = "claude:m1@a1b2c3d4e5f60718";

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RestoredTabs,
    ::testing::Values(
        //       name                saved         stored pinned live  shells unended silent short  restored await lost
        TabCase{"unknownSession", "claude:x", false, false, false, false, true, false, false, false, false, false},
        TabCase{"pinned", "claude:p", true, true, false, false, false, false, false, true, false, false},
        TabCase{"running", "claude:r", true, false, true, false, true, false, false, true, false, false},
        TabCase{"shells", "claude:s", true, false, false, true, false, false, false, true, false, false},
        TabCase{"awaitingMachine", machineKey, true, false, false, false, true, true, false, true, true, true},
        TabCase{"awaitingThisComputer", "claude:t", true, false, false, false, true, false, true, true, true, true},
        TabCase{"processLost", "claude:l", true, false, false, false, true, false, false, true, false, true},
        TabCase{"droppedWithoutEntry", "claude:d", true, false, false, false, false, false, false, false, false, false},
        TabCase{"endedBeforeItsFirstPrompt", "codex:e", true, false, false, false, false, false, false, true, false, false,
                false},
        TabCase{"awaitingMachineBeforeItsSessionWasStored", machineKey, false, false, false, false, true, true, false, true,
                true, true},
        TabCase{"launchAwaitingMachineBeforeItWasStored", "launch:9d41a0c2-5b7e-4f10-8c3a-2e6f7d8b9a01@a1b2c3d4e5f60718",
                false, false, false, false, true, true, false, true, true, true},
        TabCase{"unstoredOnAMachineWithAnEntryNotWhole", machineKey, false, false, false, false, true, true, false, false,
                false, false, true, false},
        TabCase{"unstoredOnAMachineWithoutEntry", machineKey, false, false, false, false, false, true, false, false, false,
                false},
        TabCase{"unstoredOnAMachineWithoutBadge", machineKey, false, false, false, false, true, false, false, false, false,
                false},
        TabCase{"silentMachineWithoutBadge", "claude:m2@a1b2c3d4e5f60718", true, false, false, false, false, false,
                false, false, false, false},
        TabCase{"awaitingTheAdoption", "claude:t", true, false, false, false, true, false, false, true, true, true, true,
                true, true},
        TabCase{"droppedWithoutEntryWhileAdoptionIsPending", "claude:d", true, false, false, false, false, false, false,
                false, false, false, true, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A session started on a computer whose transcripts had not reached the store before the quit:
// its tab waits for the computer, and the adoption there brings the session back into it.
TEST(AppModel, ATabOfAnUnstoredSessionOnAComputerIsKeptUntilTheComputerAdoptsIt) {
    Fixture f;
    const auto saved = key(machineKey);
    const MachineID machine = *saved.machine();
    f.machines->badged.set({machine});
    f.runner->noteHostedSurvey(true);
    const auto launched = ExecutionID::random();
    WindowState record;
    record.recent = {machineKey};
    record.unended = std::vector<WindowState::Unended>{{machineKey, launched, WindowState::Held{ProviderID::claude, "/srv/app"}}};
    f.store->putRow("window", record.jsonText());

    auto model = f.model();
    Fixture::restored(model);
    ASSERT_TRUE(f.openSessions->contains(saved));
    EXPECT_TRUE(model->sessionMachines().isAwaitingServer(f.openSessions->sessions.get().front()));

    Execution adopted = execution(ExecutionHost::RemoteTmux{machine, "/run/ks/tmux.sock", "ks-" + launched.text()});
    adopted.id = launched;
    f.runner->record({saved, adopted});
    f.runner->answeredMachines.set({machine});
    f.runner->listedMachines.set({machine});
    model->sessionMachines().machineAnswered(machine);
    EXPECT_TRUE(f.openSessions->contains(saved)) << "the adopted session keeps its tab";
    EXPECT_FALSE(f.openSessions->awaitingServer.get().contains(saved));
}

// A Codex session launched on a computer and never stored: while the computer has not answered,
// its tab shows what the tab kept of it (its agent and folder), saved by the window as it ran,
// never a default agent or an empty folder.
TEST(AppModel, AnUnstoredLaunchOnAComputerIsShownWithTheAgentAndFolderItsTabKept) {
    const std::string launchKey = "launch:9d41a0c2-5b7e-4f10-8c3a-2e6f7d8b9a01@a1b2c3d4e5f60718";
    const auto saved = key(launchKey);
    const MachineID machine = *saved.machine();
    std::string written;
    {
        Fixture f;
        f.machines->badged.set({machine});
        f.runner->noteHostedSurvey(true);
        Execution running = execution(ExecutionHost::RemoteTmux{machine, "/run/ks/tmux.sock", "ks-x"});
        running.provider = ProviderID::codex;
        running.workingDirectory = "/srv/app/";
        f.runner->record({saved, running});
        auto model = f.model();
        Fixture::restored(model);
        ASSERT_TRUE(f.openSessions->contains(saved));
        written = model->windowRecord().current().jsonText();
    }

    Fixture f;
    f.machines->badged.set({machine});
    f.runner->noteHostedSurvey(true);
    f.store->putRow("window", written);
    auto model = f.model();
    Fixture::restored(model);
    ASSERT_TRUE(f.openSessions->contains(saved)) << written;
    const SessionSummary tab = f.openSessions->sessions.get().front();
    EXPECT_TRUE(model->sessionMachines().isAwaitingServer(tab));
    EXPECT_EQ(tab.provider, ProviderID::codex);
    EXPECT_EQ(tab.displayName, "New Codex session") << "a launch of the last run is not starting";
    ASSERT_TRUE(tab.workingDirectory);
    EXPECT_EQ(*tab.workingDirectory, std::filesystem::path("/srv/app/"));
}

// A launch's tab says its agent is starting only while it is. Codex that waits at its composer
// holds a conversation of its own before it has written any of it, and one that failed at once
// has ended: either tab (its row and card with it) names a new Codex session from then on, also
// when the start opens it after that, and so does the tab brought back after a restart.
TEST(AppModel, ALaunchsTabSaysStartingOnlyWhileItsAgentStarts) {
    Fixture f;
    f.runner->noteHostedSurvey(true);
    auto model = f.model();
    Fixture::restored(model);
    const auto nameOf = [&](const SessionKey& key) -> std::string {
        for (const auto& tab : f.openSessions->sessions.get()) {
            if (tab.key == key) return tab.displayName;
        }
        return "no tab";
    };
    const auto launchOf = [&](const char* tmux) {
        Execution started = execution(ExecutionHost::Tmux{"s", tmux}, ProviderID::codex);
        const SessionKey key = SessionKey::launch(started.id, std::nullopt);
        f.runner->record({key, started});
        return key;
    };
    const SessionKey ready = launchOf("ks-ready");
    const SessionKey failed = launchOf("ks-failed");
    ASSERT_EQ(nameOf(ready), "Codex \u00B7 starting");
    ASSERT_EQ(nameOf(failed), "Codex \u00B7 starting");

    f.runner->noteWriting(ready, {LiveConversation{{std::nullopt, ProviderID::codex}, "01a2d7bb-6fd6-76c3-b449-a815def2cda2"}});
    EXPECT_EQ(nameOf(ready), "New Codex session") << "Codex is up and waits";
    EXPECT_EQ(nameOf(failed), "Codex \u00B7 starting");
    // The tab a start opens once its launch returns, which Codex may have outrun: nothing would
    // name it again until the store lists the conversation.
    const ProviderInstance codex{std::nullopt, ProviderID::codex};
    for (const SessionKey& key : {ready, failed}) {
        model->windowSessions().open(model->sessionStarts().provisional(key, "/src/web/", codex), true);
    }
    EXPECT_EQ(nameOf(ready), "New Codex session") << "the start's tab said Codex is starting after it came up";
    EXPECT_EQ(nameOf(failed), "Codex \u00B7 starting");
    f.runner->recordEnd(failed, ExitStatus::exited(1));
    EXPECT_EQ(nameOf(failed), "New Codex session") << "Codex failed at once";

    const std::string written = model->windowRecord().current().jsonText();
    Fixture again;
    again.store->putRow("window", written);
    again.runner->hostedAdoptionPending.set(true);
    auto restarted = again.model();
    Fixture::restored(restarted);
    ASSERT_TRUE(again.openSessions->contains(ready)) << written;
    for (const auto& tab : again.openSessions->sessions.get()) {
        EXPECT_EQ(tab.displayName.find("starting"), std::string::npos) << tab.key.rawValue() << " " << tab.displayName;
    }
}

// The window comes before this computer's sessions are taken back: the saved tabs of sessions
// that ran wait in place, saying they are being taken back; each session the adoption brings
// keeps its tab or gets one, and once the adoption is in, a tab whose session did not come back
// is marked lost.
TEST(AppModel, SavedTabsWaitForTheAdoptionThatComesAfterTheWindow) {
    Fixture f;
    for (const char* raw : {"claude:back", "claude:gone"}) {
        auto summary = summaryOf(raw);
        summary.firstQuery = "fix the build";
        f.store->putSession(summary);
    }
    const ExecutionID back = ExecutionID::random();
    const ExecutionID gone = ExecutionID::random();
    // A session that had written nothing yet: the store does not know it, its tab kept its agent
    // and folder.
    const ExecutionID unwritten = ExecutionID::random();
    const std::string unwrittenKey = SessionKey::launch(unwritten, std::nullopt).rawValue();
    WindowState record;
    record.recent = {"claude:gone", "claude:back", unwrittenKey};
    record.openSession = "claude:back";
    record.unended = std::vector<WindowState::Unended>{{"claude:gone", gone, std::nullopt},
                                                       {"claude:back", back, std::nullopt},
                                                       {unwrittenKey, unwritten, WindowState::Held{ProviderID::codex, "/srv/app"}}};
    f.store->putRow("window", record.jsonText());
    f.runner->hostedAdoptionPending.set(true);

    auto model = f.model();
    Fixture::restored(model);
    const auto keys = [&] {
        std::vector<std::string> listed;
        for (const auto& tab : f.openSessions->sessions.get()) listed.push_back(tab.key.rawValue());
        return listed;
    };
    EXPECT_EQ(keys(), (std::vector<std::string>{"claude:gone", "claude:back", unwrittenKey}));
    EXPECT_EQ(f.runner->adoptFirst, (std::vector<ExecutionID>{back, gone, unwritten})) << "the front tab's session comes first";
    EXPECT_EQ(f.openSessions->sessions.get().back().displayName, "New Codex session");
    const SessionSummary waiting = f.openSessions->sessions.get()[1];
    ASSERT_TRUE(model->sessionMachines().isAwaitingServer(waiting));
    const auto overlay = model->sessionMachines().remoteOverlay(waiting, std::nullopt);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->title, "Moorwick is taking back its sessions on this computer");

    // The adoption brings one saved session back and one that no tab had.
    Execution running = execution(ExecutionHost::Tmux{"s", "ks-back"});
    running.id = back;
    f.runner->record({key("claude:back"), running});
    Execution started = execution(ExecutionHost::Tmux{"s", "ks-unwritten"}, ProviderID::codex);
    started.id = unwritten;
    f.runner->record({key(unwrittenKey), started, "Codex session"});
    Execution other = execution(ExecutionHost::Tmux{"s", "ks-other"});
    f.runner->record({SessionKey::launch(other.id, std::nullopt), other, "Claude Code session"});
    f.runner->hostedAdoptionPending.set(false);
    f.runner->noteHostedSurvey(true);
    ASSERT_EQ(keys().size(), 4U) << "each adopted session has one tab";
    EXPECT_EQ(keys()[3], SessionKey::launch(other.id, std::nullopt).rawValue());
    EXPECT_TRUE(f.openSessions->awaitingServer.get().empty());
    EXPECT_FALSE(f.openSessions->lostMark(key("claude:back")));
    EXPECT_FALSE(f.openSessions->lostMark(key(unwrittenKey)));
    ASSERT_TRUE(f.openSessions->lostMark(key("claude:gone")));
    EXPECT_EQ(f.openSessions->lostMark(key("claude:gone"))->execution, gone);
}

TEST(AppModel, RestoredOrderIsSavedTabsThenOtherPinnedNewestFirstThenLiveSessions) {
    Fixture f;
    auto pinnedOld = summaryOf("claude:old");
    pinnedOld.isPinned = true;
    pinnedOld.createdAt = Date{std::chrono::seconds(1)};
    auto pinnedNew = summaryOf("claude:new");
    pinnedNew.isPinned = true;
    pinnedNew.createdAt = Date{std::chrono::seconds(2)};
    auto savedPinned = summaryOf("claude:saved");
    savedPinned.isPinned = true;
    for (const auto& s : {pinnedOld, pinnedNew, savedPinned}) f.store->putSession(s);
    f.runner->record({key("claude:live"), execution(ExecutionHost::Tmux{"s", "k"}), "Live one"});
    f.runner->noteHostedSurvey(true);
    WindowState record;
    record.recent = {"claude:saved", "claude:saved", "not a key"};
    record.openSession = "claude:saved";
    f.store->putRow("window", record.jsonText());

    testing::LogCapture log;
    auto model = f.model();
    Fixture::restored(model);
    EXPECT_EQ(f.tabs(), (std::vector<std::string>{"claude:saved", "claude:new", "claude:old", "claude:live"}));
    EXPECT_EQ(f.openSessions->sessions.get().back().displayName, "Live one");
    ASSERT_TRUE(model->windowSessions().openSession());
    EXPECT_EQ(model->windowSessions().openSession()->key, key("claude:saved"));
    EXPECT_EQ(model->windowSessions().listSelection.get(), std::set<SessionKey>{key("claude:saved")});
    auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "restored 4 session tabs"), messages.end());
}

// The restored front is the tab the person was last in: after a restart, going to another tab and
// closing it (as a stop of its process does) brings the restored front back, not the pinned
// first tab.
TEST(AppModel, ClosingTheTabGoneToAfterARestartFrontsTheRestoredFrontAgain) {
    Fixture f;
    auto pinned = summaryOf("claude:pinned");
    pinned.isPinned = true;
    for (const auto& s : {pinned, summaryOf("claude:came-from"), summaryOf("claude:went-to")}) f.store->putSession(s);
    const ExecutionID cameFrom = ExecutionID::random(), wentTo = ExecutionID::random();
    f.runner->noteHostedSurvey(true);
    WindowState record;
    record.recent = {"claude:pinned", "claude:went-to", "claude:came-from"};
    record.unended = std::vector<WindowState::Unended>{{"claude:came-from", cameFrom}, {"claude:went-to", wentTo}};
    record.openSession = "claude:came-from";
    f.store->putRow("window", record.jsonText());
    auto model = f.model();
    Fixture::restored(model);
    ASSERT_EQ(f.tabs(), (std::vector<std::string>{"claude:pinned", "claude:went-to", "claude:came-from"}));
    auto& sessions = model->windowSessions();
    ASSERT_EQ(sessions.openSession()->key, key("claude:came-from"));

    sessions.open(f.openSessions->sessions.get()[1], false);
    ASSERT_EQ(sessions.openSession()->key, key("claude:went-to"));
    sessions.close(*sessions.openSession());
    ASSERT_TRUE(sessions.openSession());
    EXPECT_EQ(sessions.openSession()->key, key("claude:came-from"));
}

// The order the tabs were used in survives a restart, every tab's and not only the front's: the
// person went s10 → s30 → s05 and quit; after the start, closing s05 (as its stop does) fronts
// s30, closing that fronts s10, never the pinned first tab.
TEST(AppModel, TheOrderOfUseOfEveryTabSurvivesARestart) {
    auto pinned = summaryOf("claude:s38");
    pinned.isPinned = true;
    const std::vector<SessionSummary> sessions{pinned, summaryOf("claude:s05"), summaryOf("claude:s10"), summaryOf("claude:s30")};
    std::string saved;
    {
        Fixture f;
        for (const auto& s : sessions) f.store->putSession(s);
        auto model = f.model();
        Fixture::restored(model);
        f.openSessions->append(sessions);
        for (const char* used : {"claude:s10", "claude:s30", "claude:s05"}) model->windowSessions().open(summaryOf(used), false);
        saved = model->windowRecord().current().jsonText();
    }
    Fixture f;
    for (const auto& s : sessions) f.store->putSession(s);
    f.store->putRow("window", saved);
    auto model = f.model();
    Fixture::restored(model);
    ASSERT_EQ(f.tabs(), (std::vector<std::string>{"claude:s38", "claude:s05", "claude:s10", "claude:s30"}));
    auto& tabs = model->windowSessions();
    ASSERT_TRUE(tabs.openSession());
    ASSERT_EQ(tabs.openSession()->key, key("claude:s05"));
    for (const char* next : {"claude:s30", "claude:s10"}) {
        tabs.close(*tabs.openSession());
        ASSERT_TRUE(tabs.openSession());
        EXPECT_EQ(tabs.openSession()->key, key(next));
    }
}

// An answer nobody had seen when the program quit is still unseen after the start that takes its
// session back, and the record the start writes keeps it so; one that had been seen is not.
TEST(AppModel, AnUnseenAnswerStaysUnseenAcrossARestart) {
    Fixture f;
    const SessionSummary unseen = summaryOf("claude:unseen");
    const SessionSummary seen = summaryOf("claude:seen");
    const Execution unseenRun = execution(ExecutionHost::Tmux{"s", "unseen"});
    const Execution seenRun = execution(ExecutionHost::Tmux{"s", "seen"});
    for (const auto& s : {unseen, seen}) f.store->putSession(s);
    f.runner->noteHostedSurvey(true);
    WindowState record;
    record.recent = {"claude:seen", "claude:unseen"};
    record.unended = std::vector<WindowState::Unended>{{"claude:seen", seenRun.id}, {"claude:unseen", unseenRun.id, std::nullopt, true}};
    record.openSession = "claude:seen";
    f.store->putRow("window", record.jsonText());
    f.runner->record(SessionRunner::Running{unseen.key, unseenRun, unseen.displayName});
    f.runner->record(SessionRunner::Running{seen.key, seenRun, seen.displayName});
    auto model = f.model();
    Fixture::restored(model);
    EXPECT_EQ(f.runner->unreadTurns.get(), std::set<ExecutionID>{unseenRun.id});
    const auto written = WindowState::fromJsonText(model->windowRecord().current().jsonText());
    ASSERT_TRUE(written && written->unended);
    for (const auto& entry : *written->unended) EXPECT_EQ(entry.unread, entry.tab == "claude:unseen") << entry.tab;
}

// With the open sessions sorted by their latest answer, a start puts the restored tabs in that
// order, the pinned ones first, whatever order the record kept them in.
TEST(AppModel, AStartSortsTheRestoredTabsByTheirLatestAnswer) {
    Fixture f;
    f.openSessions->setOrdersByActivity(true, false);
    const auto answeredAt = [](const char* text, int minutes, bool pinned = false) {
        auto summary = summaryOf(text);
        summary.lastActivityAt = Date{} + std::chrono::minutes(minutes);
        summary.isPinned = pinned;
        return summary;
    };
    for (const auto& s : {answeredAt("claude:s38", 5, true), answeredAt("claude:s30", 10), answeredAt("claude:s04", 40),
                          answeredAt("claude:s27", 20), answeredAt("claude:s11", 30)}) {
        f.store->putSession(s);
    }
    WindowState record;
    record.recent = {"claude:s38", "claude:s30", "claude:s04", "claude:s27", "claude:s11"};
    f.store->putRow("window", record.jsonText());
    auto model = f.model();
    Fixture::restored(model);
    EXPECT_EQ(f.tabs(), (std::vector<std::string>{"claude:s38", "claude:s04", "claude:s11", "claude:s27", "claude:s30"}));
}

// A saved tab whose agent saved nothing is listed nowhere else: it comes back as a tab, where its
// page says so, and not as a front in no list. A deleted transcript's tab, whose conversation the
// list once showed, does not.
TEST(AppModel, ASavedTabOfASessionThatSavedNothingComesBackAsATab) {
    Fixture f;
    auto unsaved = summaryOf("claude:unsaved");
    unsaved.firstQuery = "Hello there";
    unsaved.availability = SessionAvailability::nothingSaved;
    auto deleted = summaryOf("claude:deleted");
    deleted.firstQuery = "Hello again";
    deleted.availability = SessionAvailability::transcriptDeleted;
    for (const auto& s : {unsaved, deleted}) f.store->putSession(s);
    f.runner->noteHostedSurvey(true);
    WindowState record;
    record.recent = {"claude:deleted", "claude:unsaved"};
    record.openSession = "claude:unsaved";
    f.store->putRow("window", record.jsonText());

    auto model = f.model();
    Fixture::restored(model);
    EXPECT_EQ(f.tabs(), (std::vector<std::string>{"claude:unsaved"}));
    ASSERT_TRUE(model->windowSessions().openSession());
    EXPECT_EQ(model->windowSessions().openSession()->key, key("claude:unsaved"));
}

// Every ended tab whose agent saved nothing is kept by one rule: one the store holds no row for
// (its agent ended before writing anything) is saved with its agent and folder and comes back
// as a session that saved nothing, as one the store lists does, with no mark of a lost process;
// one that saved a conversation, or a saved tab kept as neither, does not come back by it.
TEST(AppModel, EveryEndedTabThatSavedNothingIsSavedAndComesBackByOneRule) {
    Fixture f;
    auto listed = summaryOf("claude:listed");
    listed.firstQuery = "Hello there";
    listed.availability = SessionAvailability::nothingSaved;
    f.store->putSession(listed);
    f.store->putSession(summaryOf("claude:saved"));
    f.runner->noteHostedSurvey(true);
    {
        auto model = f.model();
        Fixture::restored(model);
        SessionSummary unwritten = summaryOf("claude:unwritten");
        unwritten.workingDirectory = "/srv/docs/";
        SessionSummary saved = summaryOf("claude:saved");
        saved.workingDirectory = "/srv/app/";
        f.openSessions->append({unwritten, saved});
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const auto& stored = model->storedConversations();
            return stored.hasStoredConversation(unwritten) == false && stored.hasStoredConversation(saved) == true;
        }, 10000));
        const WindowState written = model->windowRecord().current();
        ASSERT_TRUE(written.savedNothing);
        EXPECT_EQ(*written.savedNothing, (std::vector<WindowState::SavedNothing>{
                                             {"claude:unwritten", WindowState::Held{ProviderID::claude, "/srv/docs/"}}}));
    }
    f.openSessions->remove({key("claude:unwritten"), key("claude:saved")});

    WindowState record;
    record.recent = {"claude:listed", "claude:unwritten", "claude:forgotten"};
    record.openSession = "claude:unwritten";
    record.savedNothing = std::vector<WindowState::SavedNothing>{
        {"claude:unwritten", WindowState::Held{ProviderID::claude, "/srv/docs/"}}};
    f.store->putRow("window", record.jsonText());
    auto model = f.model();
    Fixture::restored(model);
    EXPECT_EQ(f.tabs(), (std::vector<std::string>{"claude:listed", "claude:unwritten"}));
    const SessionSummary back = f.openSessions->sessions.get()[1];
    EXPECT_EQ(back.availability, SessionAvailability::nothingSaved);
    EXPECT_EQ(back.provider, ProviderID::claude);
    ASSERT_TRUE(back.workingDirectory);
    EXPECT_EQ(*back.workingDirectory, std::filesystem::path("/srv/docs/"));
    // Named as it was from its launch on, and said to have saved nothing in the one clause that
    // the runner gives as the reason it cannot be resumed.
    EXPECT_EQ(back.displayName, "New Claude Code session");
    const auto reason = f.runner->resumeBlockedReason(back);
    ASSERT_TRUE(reason);
    EXPECT_EQ(*reason, "Claude Code saved no transcript of this session, so there is nothing to resume");
    EXPECT_EQ(SessionWording::rowHelp(back), *reason + ".");
    EXPECT_FALSE(f.openSessions->lostMark(back.key));
    ASSERT_TRUE(model->windowSessions().openSession());
    EXPECT_EQ(model->windowSessions().openSession()->key, key("claude:unwritten"));
}

TEST(AppModel, AFailedRestoreKeepsTheStoredTabsThroughLaterSaves) {
    Fixture f;
    WindowState record;
    record.recent = {"claude:a", "claude:b"};
    record.unended = std::vector<WindowState::Unended>{{"claude:a", ExecutionID::random()}};
    f.store->putRow("window", record.jsonText());
    f.store->failSessionReads = true;
    auto model = f.model();
    Fixture::restored(model);
    EXPECT_TRUE(f.openSessions->sessions.get().empty());

    f.store->failSessionReads = false;
    auto pinned = summaryOf("claude:c");
    pinned.isPinned = true;
    model->windowSessions().open(pinned, false);
    f.timers->advance(400ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->writes() == 1; }, 10000));
    auto written = WindowState::fromJsonText(*f.store->row("window"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->recent, (std::vector<std::string>{"claude:a", "claude:b", "claude:c"}));
    EXPECT_EQ(written->unended, record.unended);
}

TEST(AppModel, AWindowClosedWhileItsRestoreReadsTheStoreIsLetGoAndLeftAlone) {
    Fixture f;
    WindowState record;
    record.recent = {"claude:a"};
    f.store->putRow("window", record.jsonText());
    f.store->putSession(summaryOf("claude:a"));
    f.store->hold();
    std::weak_ptr<AppModel> closed;
    {
        auto model = f.model();
        closed = model;
        model->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.store->waitingReads() >= 1; }, 10000));
    }
    EXPECT_TRUE(closed.expired()) << "the restore kept the closed window alive";
    f.store->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return background::pool().activeThreadCount() == 0; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.openSessions->sessions.get().empty()) << "the closed window's restore went on";
}

TEST(AppModel, AWindowInASavedWindowsPlaceTakesItsLayoutKeepsItsOwnTabsAndRemovesItsRow) {
    Fixture f;
    WindowState other;
    other.sidebarVisible = false;
    other.sidebarWidth = 500;
    other.frame = "1 2 3 4";
    other.recent = {"claude:theirs"};
    f.store->putRow(WindowRecordSaving::stateKey(secondWindow()), other.jsonText());
    auto model = f.model(WindowID{*Uuid::parse("11111111-2222-4333-8444-555555555555"), std::nullopt});
    model->recordRestore().takePlaceOf(secondWindow());
    Fixture::restored(model);
    EXPECT_FALSE(model->panes().sidebarVisible.get());
    EXPECT_EQ(model->panes().sidebarWidth.get(), 500);
    EXPECT_EQ(model->windowFrame().frameToRestore.get(), std::optional<std::string>("1 2 3 4"));
    EXPECT_FALSE(f.store->row(WindowRecordSaving::stateKey(secondWindow())));
    ASSERT_TRUE(model->recordSaving().pendingState.get());  // saved once under its own key
    EXPECT_TRUE(model->recordSaving().pendingState.get()->recent.empty());
}

TEST(AppModel, ApplyingSettingsClampsWidthsSkipsUnknownCardSizesAndRespectsTouchedSettings) {
    Fixture f;
    auto model = f.model();
    WindowState record;
    record.sidebarWidth = 100;
    record.overviewCardSize = 7;
    record.collapsedGroups = std::vector<std::string>{"/a", "file:///b/", "kestrow:no-project", "nonsense"};
    record.expandedGroups = std::vector<std::string>{"/a"};
    record.filters = WindowState::Filters{true};
    model->recordRestore().applyWindowSettings(record);
    EXPECT_EQ(model->panes().sidebarWidth.get(), 220);
    EXPECT_EQ(model->overview().overviewCardSize.get(), AppModel::OverviewCardSize::medium);
    std::map<ProjectKey, bool> folds{{*ProjectKey::fromRawValue("/a"), true},
                                     {*ProjectKey::fromRawValue("/b"), false},
                                     {ProjectGroup::noProjectID(), false}};
    EXPECT_EQ(model->sessionList().groupFolds.get(), folds);
    EXPECT_TRUE(model->browser.filter().showArchived);

    model->panes().setSidebarWidth(300, 10000);
    model->panes().setSidebarVisible(false);
    record.sidebarWidth = 900;
    record.sidebarVisible = true;
    model->recordRestore().applyWindowSettings(record);
    EXPECT_EQ(model->panes().sidebarWidth.get(), 300);
    EXPECT_FALSE(model->panes().sidebarVisible.get());
}

TEST(AppModel, TwoWindowsShareTheTabsAndNeverShowOneSessionTwice) {
    Fixture f;
    auto windows = f.twoRestoredWindows();
    auto registry = std::move(windows.registry);
    auto primary = std::move(windows.primary);
    auto second = std::move(windows.second);
    const auto a = summaryOf("claude:a");
    const auto b = summaryOf("claude:b");
    f.runner->record({a.key, execution(ExecutionHost::Tmux{"s", "a"})});

    primary->windowSessions().open(a, false);
    primary->windowSessions().open(b, false);
    primary->windowSessions().open(a, false);
    EXPECT_EQ(f.openSessions->window(a.key), WindowID::primary());

    second->windowSessions().open(a, false);  // claimed by the primary: raised there instead
    EXPECT_EQ(second->windowFrame().windowToRaise.get(), WindowID::primary());
    EXPECT_FALSE(second->windowSessions().openSession());
    EXPECT_TRUE(primary->windowSessions().asksForTerminal(a.key));

    second->windowSessions().open(b, false);
    EXPECT_EQ(f.openSessions->window(b.key), secondWindow());
    primary->windowSessions().relinquish(a.key, {});  // the next front is never a tab another window shows
    EXPECT_FALSE(primary->windowSessions().openSession());

    second->windowSessions().close(b);  // not kept: dropped from every window
    EXPECT_FALSE(f.openSessions->contains(b.key));
    second->windowSessions().open(a, false);
    EXPECT_EQ(second->windowSessions().openSession()->key, a.key);
    second->windowSessions().close(a);  // running: put away, the tab stays
    EXPECT_TRUE(f.openSessions->contains(a.key));
    EXPECT_FALSE(second->windowSessions().openSession());
}

TEST(AppModel, RunnerHooksBelongToTheFirstModelUntilThePrimaryTakesThemOver) {
    Fixture f;
    auto registry = std::make_shared<WindowRegistry>();
    auto second = f.model(secondWindow());
    ASSERT_TRUE(f.runner->isHeld);
    auto primary = f.model();
    auto third = f.model(WindowID{*Uuid::parse("22222222-2222-4333-8444-555555555555"), std::nullopt});
    const SessionRunner::Running live{key("claude:a"), execution(ExecutionHost::Tmux{"s", "a"})};
    EXPECT_FALSE(f.runner->isHeld(live));  // the primary's answer: no tab stands for it
    primary.reset();
    EXPECT_TRUE(f.runner->isHeld(live));  // its model is gone: held, as the runner must assume
    EXPECT_FALSE(f.runner->isInFront(live));
}

}  // namespace
}  // namespace kestrow
