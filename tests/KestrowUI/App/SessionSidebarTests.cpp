#include "KestrowUI/App/SessionSidebar.h"
#include "KestrowUI/Sessions/CloseOrStopButton.h"
#include "KestrowUI/Sessions/CopyingLines.h"
#include "KestrowUI/Base/InBackground.h"

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/App/AppModelSessionListHost.h"
#include "KestrowUI/Common/DraggedTab.h"
#include "KestrowUI/Common/EarlierNote.h"
#include "KestrowUI/Sessions/ProjectActions.h"
#include "KestrowUI/Sessions/IndexStatus.h"
#include "KestrowUI/Overview/OverviewCardView.h"
#include "KestrowUI/Overview/WindowOverview.h"
#include "KestrowUI/Windows/MenuStateModel.h"
#include "KestrowUI/Sessions/OpenSessionRow.h"
#include "KestrowUI/Sessions/OpenSessionsHolds.h"
#include "KestrowUI/Sessions/OpenSessionsSection.h"
#include "KestrowUI/Sessions/ProjectsSection.h"
#include "KestrowUI/Sessions/SessionListView.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "KestrowUI/Settings/WelcomeView.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "tests/KestrowCore/Store/StoreWorld.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Base/MainThreadStall.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/Eventually.h"
#include "tests/support/ManualAwaitableClock.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QDrag>
#include <QDropEvent>
#include <QCursor>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QListView>
#include <QMenu>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QThreadPool>
#include <QUndoStack>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace kestrow::testing {
namespace {

// A window's sidebar over its model and a real store with sessions in two folders.
class WindowSidebar : public StoreWorld {
protected:
    std::shared_ptr<SessionStore> shared{std::shared_ptr<SessionStore>(), &store};
    std::shared_ptr<ManualAwaitableClock> timers = std::make_shared<ManualAwaitableClock>();
    std::shared_ptr<OpenSessions> openSessions = std::make_shared<OpenSessions>();
    std::shared_ptr<SessionRunner> runner = std::make_shared<SessionRunner>();
    std::shared_ptr<ManualWallClock> wallClock = appmodel::stillWallClock();
    std::shared_ptr<MachinesModel> machines = std::make_shared<MachinesModel>();
    std::shared_ptr<IndexStatus> index = std::make_shared<IndexStatus>(true);
    // An installation past its welcome that has not yet seen the Earlier note.
    std::shared_ptr<InMemoryUserDefaults> defaults = [] {
        auto made = std::make_shared<InMemoryUserDefaults>();
        made->set(WelcomeState::finishedKey, true);
        made->set(WelcomeState::earlierNoticeKey, "show");
        return made;
    }();
    std::shared_ptr<AppModel> model;
    std::unique_ptr<SessionSidebar> sidebar;
    std::vector<std::filesystem::path> revealed;
    std::string clipboard;

    void SetUp() override {
        const struct {
            const char* id;
            double at;
            const char* folder;
        } fixtures[] = {{"fix-login", 3000, "/src/web/"}, {"dark-mode", 2000, "/src/web/"}, {"api-docs", 1000, "/src/api/"}};
        for (const auto& f : fixtures) {
            auto session = discovered(f.id, f.at);
            session.workingDirectory = f.folder;
            const std::string folder = f.folder;
            add(session, {std::string("Prompt of ") + f.id}, {{folder.substr(0, folder.size() - 1), project(folder)}});
        }
        AppModel::Services services{shared, runner, wallClock, timers, WindowID::primary(), openSessions, nullptr, machines};
        services.welcome = std::make_shared<WelcomeState>(defaults);
        services.indexStatus = index;
        model = AppModel::make(std::move(services));
        sidebar = std::make_unique<SessionSidebar>(model);
        sidebar->host().revealInFileManager = [this](const std::filesystem::path& folder) { revealed.push_back(folder); };
        sidebar->host().putOnClipboard = [this](const std::string& text) { clipboard = text; };
        sidebar->resize(320, 480);
        sidebar->show();
        model->start();
        // A folder starts folded; the tests read the sessions in both folders.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->browser.groups().size() == 2 && model->recordRestore().hasRestored.get(); }, 10000));
        for (const auto& group : model->browser.groups()) model->sessionList().setExpanded(true, group);
        const bool ready = QTest::qWaitFor([&] { return list().model().rowCount() == 5; }, 10000);
        std::string drawn;
        for (int row = 0; row < list().model().rowCount(); ++row) {
            drawn += list().model().data(list().model().index(row), Qt::DisplayRole).toString().toStdString() + "|";
        }
        ASSERT_TRUE(ready) << drawn;
    }

    void TearDown() override {
        sidebar.reset();
        model->registryView()->stop();
        model.reset();
        // Reads still running in the background use the store, which goes with this fixture.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return timers->sleepers() == 0 && background::pool().activeThreadCount() == 0; }, 10000));
    }

    SessionListView& list() const { return sidebar->list(); }
    // Prompts on three later working days leave the first day's folders to the Earlier fold.
    void foldTheFirstDay() {
        for (int day : {1, 4, 5}) {
            auto later = discovered("later-" + std::to_string(day), day * 86400.0 + 43200);
            later.workingDirectory = "/src/new/";
            QuerySource source = transcriptSource(later.id);
            DiscoveryBatch batch;
            batch.sessions = {later};
            batch.chunks = {chunk(source, {{later.key, {prompt(0, "A later prompt", at(day * 86400.0 + 43200))}}},
                                  QueryChunk::Mode::replaceAll)};
            store.apply(batch, instanceOf(later.key), {{"/src/new", project("/src/new/")}}, std::nullopt);
        }
        // Every later session listed before the tiers settle.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->browser.rows().size() == 6; }, 5000));
        model->sessionList().settleTiers(Duration::zero());
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->sessionList().listFoldsSomething(); }, 5000));
    }
    int rowOf(const std::string& id) const { return *list().model().rowOf(claudeKey(id)); }
    QPoint centreOf(const std::string& id) const {
        return list().list().visualRect(list().model().index(rowOf(id))).center();
    }
    const MenuItem& item(const std::vector<MenuItem>& items, const std::string& title) const {
        for (const auto& each : items) {
            if (each.title == title) return each;
        }
        throw std::runtime_error("no item " + title);
    }
    bool listed(const std::string& id) const { return list().model().rowOf(claudeKey(id)).has_value(); }

    // A user project holding the sessions by hand, read by the window as at its start.
    UserProjectID makeProject(const std::string& name, const std::vector<std::string>& members) {
        UserProject made{UserProjectID{"p-" + name}, name, at(100)};
        store.saveUserProject(made);
        std::vector<SessionKey> keys;
        for (const auto& id : members) keys.push_back(claudeKey(id));
        store.setMembership(true, keys, made.id, at(200));
        QCoro::waitFor(model->userProjects->reload());
        return made.id;
    }
    ProjectsSection& projects() const { return list().projectsSection(); }
    std::vector<std::string> listLines() const {
        std::vector<std::string> lines;
        for (int row = 0; row < list().model().rowCount(); ++row) {
            const auto* session = list().model().sessionAt(row);
            lines.push_back(session ? "  " + session->key.identifier()
                                    : list().model().data(list().model().index(row), Qt::DisplayRole).toString().toStdString());
        }
        return lines;
    }
    void saveGrab(const std::string& name) {
        QApplication::processEvents();
        sidebar->grab().save(QString::fromStdString((std::filesystem::path(::testing::TempDir()) / name).string()));
    }
    std::vector<std::string> projectLines() const {
        std::vector<std::string> lines;
        for (const auto& entry : projects().entries()) {
            lines.push_back(entry.row ? entry.row->session.key.identifier() + (entry.row->folder ? " in " + *entry.row->folder : "")
                                      : entry.text);
        }
        return lines;
    }

    // Opens tabs for the sessions, in this order, pinned as asked, and waits for their rows.
    void openTabs(const std::vector<std::pair<std::string, bool>>& tabs) {
        std::set<SessionKey> all;
        for (const auto& tab : openSessions->sessions.get()) all.insert(tab.key);
        openSessions->remove(all);
        for (const auto& [id, pinned] : tabs) {
            auto session = *model->sessionLookup().session(claudeKey(id));
            session.isPinned = pinned;
            openSessions->add(session);
        }
        // The rows drawn for the tabs before may list the same order: their pins tell them apart.
        const auto drawnAsTabs = [&] {
            const auto& rows = list().openSessionsSection().rows();
            const auto& listed = openSessions->sessions.get();
            return std::equal(rows.begin(), rows.end(), listed.begin(), listed.end(), [](const auto& row, const auto& tab) {
                return row.session.key == tab.key && row.session.isPinned == tab.isPinned;
            });
        };
        ASSERT_TRUE(QTest::qWaitFor(drawnAsTabs, 5000));
        ASSERT_EQ(tabOrder().size(), tabs.size());
    }
    // A heavy user's many open sessions, with the folder list shown under them.
    void openManySessions(int count) {
        for (int i = 0; i < count; ++i) {
            SessionSummary open{claudeKey("open-" + std::to_string(i))};
            open.provider = ProviderID::claude;
            open.displayName = "Open session " + std::to_string(i);
            open.workingDirectory = "/src/web/";
            openSessions->add(open);
        }
        auto& section = list().openSessionsSection();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return section.isVisible() && section.rows().size() == static_cast<std::size_t>(count); }, 5000));
        // Opening tabs folds the list by default; the person opens it again.
        list().setExpanded(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return list().list().isVisible(); }, 5000));
    }
    std::vector<std::string> tabOrder() const {
        std::vector<std::string> order;
        for (const auto& tab : openSessions->sessions.get()) order.push_back(tab.key.identifier());
        return order;
    }
    std::vector<std::string> drawnOrder() const {
        std::vector<std::string> order;
        for (const auto& row : list().openSessionsSection().rows()) order.push_back(row.session.key.identifier());
        return order;
    }
    // What a row makes of a drag that enters it and is dropped there.
    struct DropSeen {
        bool entered = false;
        double outline = 0;
        bool dropped = false;
    };
    DropSeen dropOnto(int index, const QMimeData& data) {
        auto& section = list().openSessionsSection();
        QWidget* target = section.rowWidget(index);
        const QPoint at = target->rect().center();
        DropSeen seen;
        QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        seen.entered = enter.isAccepted();
        seen.outline = section.rows()[static_cast<std::size_t>(index)].outlineWidth;
        QDropEvent drop(at, Qt::MoveAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &drop);
        seen.dropped = drop.isAccepted();
        return seen;
    }
};

// What the screen shows of `widget`: its window's last painting, not a drawing made for the asking.
QImage shownOnScreen(QWidget& widget) {
    QWidget* window = widget.window();
    const QImage screen = window->screen()->grabWindow(window->winId()).toImage();
    return screen.copy(QRect(widget.mapTo(window, QPoint(0, 0)), widget.size()));
}

// A running session's row on a computer follows the computer as the program learns of it: the
// state ring within 2 s of the computer falling silent or its link going, and the running dot
// again within 2 s of its answering, though nothing else in the list changed.
TEST_F(WindowSidebar, ARowOnAComputerFollowsTheComputersSilenceAndReturn) {
    const MachineID box = *MachineID::fromRawValue("b0b0b0b0b0b0b0b0");
    const auto stateOf = [&](MachineState state) {
        MachineStatus status{Machine{box, "linux:" + box.rawValue(), "box", "dest", "box"}, std::move(state)};
        status.hasIndexSettled = true;
        status.mirror.isFirstSyncDone = true;
        return status;
    };
    machines->apply({stateOf(MachineState::connected())}, true);
    runner->machines = machines;
    auto session = discovered("on-box", 4000, box);
    session.workingDirectory = "/srv/app/";
    ProjectRef there = project("/srv/app/");
    there.machine = box;
    add(session, {"Deploy"}, {{"/srv/app", there}});
    const SessionKey key = claudeKey("on-box", box);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->browser.groups().size() == 3; }, 10000));
    for (const auto& group : model->browser.groups()) model->sessionList().setExpanded(true, group);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().model().rowOf(key).has_value(); }, 10000));
    runner->record(SessionRunner::Running{key, appmodel::execution(ExecutionHost::RemoteTmux{box, "sock", "ks-a"})});
    // Shown in another window: nothing but its row here draws its state.
    openSessions->remove({key});
    list().setExpanded(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().list().isVisible(); }, 5000));
    list().list().scrollTo(list().model().index(*list().model().rowOf(key)));

    QWidget* rows = list().list().viewport();
    const auto ring = [&] { return list().model().sessionRow(*list().model().rowOf(key)).isRing; };
    const auto drawnAsIs = [&] {
        return QTest::qWaitFor([&] { return shownOnScreen(*rows) == rows->grab().toImage(); }, 2000);
    };
    const auto saveShown = [&](const std::string& name) {
        const auto folder = std::filesystem::current_path() / "screenshots";
        std::filesystem::create_directories(folder);
        shownOnScreen(*sidebar).save(QString::fromStdString((folder / name).string()));
    };
    ASSERT_TRUE(drawnAsIs()) << "the list is not on the screen as it draws";
    ASSERT_FALSE(ring());
    ASSERT_TRUE(openSessions->sessions.get().empty());
    struct Case {
        const char* name;
        std::function<void()> loseTouch;
        std::function<void()> answer;
    };
    const Case cases[] = {
        {"silent", [&] { runner->unansweredInstances.set({ProviderInstance{box, ProviderID::claude}}); },
         [&] { runner->unansweredInstances.set({}); }},
        {"cut", [&] { machines->apply({stateOf(MachineState::connecting())}, true); },
         [&] { machines->apply({stateOf(MachineState::connected())}, true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.loseTouch();
        ASSERT_TRUE(ring()) << "the row's state is not unknown";
        EXPECT_TRUE(drawnAsIs()) << "the row still shows the running dot";
        saveShown(std::string("list-computer-") + c.name + ".png");
        c.answer();
        ASSERT_FALSE(ring());
        EXPECT_TRUE(drawnAsIs()) << "the row still shows the unknown state";
        saveShown(std::string("list-computer-") + c.name + "-answered.png");
    }
}

// A heavy user's list (4,000 sessions in 40 folders on a computer, 200 of them running and open)
// follows the computer's silence and return in a turn of the main thread shorter than a frame,
// and no longer than the same 200 open rows take beside a list of only themselves: the turn is
// the open rows' work, whatever else is listed.
TEST_F(WindowSidebar, AHeavyListFollowsAComputersStateInAShortTurn) {
    const MachineID box = *MachineID::fromRawValue("b0b0b0b0b0b0b0b0");
    MachineStatus status{Machine{box, "linux:" + box.rawValue(), "box", "dest", "box"}, MachineState::connected()};
    status.hasIndexSettled = true;
    status.mirror.isFirstSyncDone = true;
    machines->apply({status}, true);
    runner->machines = machines;
    constexpr int sessions = 4000, folders = 40, running = 200, step = sessions / running;
    const auto listSessions = [&](const std::function<bool(int)>& listed) {
        DiscoveryBatch batch;
        ResolvedProjects projects;
        int count = 0;
        for (int i = 0; i < sessions; ++i) {
            if (!listed(i)) continue;
            ++count;
            auto session = discovered("heavy-" + std::to_string(i), 5000 + i, box);
            const std::string folder = "/srv/app" + std::to_string(i % folders);
            session.workingDirectory = folder + "/";
            ProjectRef there = project(folder + "/");
            there.machine = box;
            projects[folder] = there;
            QuerySource source = transcriptSource(session.id);
            source.key = box.rawValue() + "/" + source.key;
            batch.chunks.push_back(chunk(source, {{session.key, {prompt(0, "Prompt " + std::to_string(i))}}}, QueryChunk::Mode::replaceAll));
            batch.sessions.push_back(std::move(session));
        }
        store.apply(batch, ProviderInstance{box, ProviderID::claude}, projects, std::nullopt);
        return count;
    };
    const auto showListed = [&](std::size_t listed) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->browser.rows().size() >= listed; }, 60000));
        for (const auto& group : model->browser.groups()) model->sessionList().setExpanded(true, group);
        list().setExpanded(true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return list().model().rowCount() > static_cast<int>(listed); }, 60000))
            << list().model().rowCount();
        QApplication::processEvents();
    };

    // The main thread's processor time in a turn: what the window spends on it, however busy
    // the machine is with other work meanwhile.
    const auto processorTime = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::duration<double, std::milli>(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    };
    const auto turn = [&](const std::function<void()>& change) {
        const auto start = processorTime();
        change();
        QApplication::processEvents();
        return (processorTime() - start).count();
    };
    // Within the turn, not left for a later one: every open row draws the state it changed to.
    const auto openRowsUnknown = [&](bool unknown) {
        const auto& rows = list().openSessionsSection().rows();
        return rows.size() == static_cast<std::size_t>(running) &&
               std::all_of(rows.begin(), rows.end(), [&](const OpenSessionRow& row) { return row.dot.isRing == unknown; });
    };
    struct Turns {
        std::vector<double> each;
        double median() const { return each[each.size() / 2]; }
        std::string shown() const {
            std::string text;
            for (double one : each) text += std::to_string(one) + " ";
            return text;
        }
    };
    const auto flips = [&](const char* shot) {
        Turns turns;
        for (int flip = 0; flip < 10; ++flip) {
            turns.each.push_back(turn([&] { runner->unansweredInstances.set({ProviderInstance{box, ProviderID::claude}}); }));
            EXPECT_TRUE(openRowsUnknown(true)) << "the silence did not reach the open rows in its turn";
            if (flip == 1 && shot) testing::saveGrab(*sidebar, std::string(shot) + "-silent.png");
            turns.each.push_back(turn([&] { runner->unansweredInstances.set({}); }));
            EXPECT_TRUE(openRowsUnknown(false)) << "the answer did not reach the open rows in its turn";
            if (flip == 1 && shot) testing::saveGrab(*sidebar, std::string(shot) + "-answered.png");
        }
        std::sort(turns.each.begin(), turns.each.end());
        return turns;
    };

    const int runningListed = listSessions([&](int i) { return i % step == 0; });
    ASSERT_NO_FATAL_FAILURE(showListed(static_cast<std::size_t>(runningListed)));
    for (int i = 0; i < running; ++i) {
        runner->record(SessionRunner::Running{claudeKey("heavy-" + std::to_string(i * step), box),
                                              appmodel::execution(ExecutionHost::RemoteTmux{box, "sock", "ks-" + std::to_string(i)})});
    }
    QApplication::processEvents();
    const Turns alone = flips(nullptr);
    if (HasFailure()) return;

    listSessions([&](int i) { return i % step != 0; });
    ASSERT_NO_FATAL_FAILURE(showListed(static_cast<std::size_t>(sessions)));
    const Turns heavy = flips("heavy-list-computer");
    std::printf("the open rows' turn: %.1f ms beside the 200 alone, %.1f ms beside the 4,000\n", alone.median(),
                heavy.median());
    // Walking every group to name each open row's folder apart from the others of its name took
    // 1.7 times as long beside the 4,000 as beside the 200 alone.
    EXPECT_LT(heavy.median(), 1.4 * alone.median() + 1.0) << "beside the 4,000 (ms): " << heavy.shown()
                                                         << "\nbeside the 200 alone (ms): " << alone.shown();
    const double frame = std::chrono::duration<double, std::milli>(longestTurn).count();
    EXPECT_LT(heavy.median(), frame) << "turns (ms): " << heavy.shown();
}

TEST_F(WindowSidebar, APlainClickShowsTheSessionsPreviewAndTheModelsSelectionIsDrawn) {
    QTest::mouseClick(list().list().viewport(), Qt::LeftButton, {}, centreOf("dark-mode"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->windowSessions().openSession().has_value(); }, 5000));
    EXPECT_EQ(model->windowSessions().openSession()->key, claudeKey("dark-mode"));
    EXPECT_EQ(model->sessionPreview().previewedSession.get(), claudeKey("dark-mode"));
    EXPECT_EQ(model->windowSessions().listSelection.get(), (std::set<SessionKey>{claudeKey("dark-mode")}));
    QApplication::processEvents();  // the click's own reveal, after the list's selection

    // A Ctrl-click only widens the selection; the front session stays.
    QTest::mouseClick(list().list().viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf("api-docs"));
    QTest::qWait(20);
    EXPECT_EQ(model->windowSessions().openSession()->key, claudeKey("dark-mode"));
    EXPECT_EQ(model->windowSessions().listSelection.get().size(), 2u);
    // The drawn order of a multi-selection is the list's, whatever the keys' order.
    std::vector<std::string> order;
    for (const auto& s : sidebar->host().selectedSessions()) order.push_back(s.key.identifier());
    EXPECT_EQ(order, (std::vector<std::string>{"dark-mode", "api-docs"}));

    // The model choosing a session moves the list's selection with it.
    model->windowSessions().listSelection.set({claudeKey("fix-login")});
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().list().selectionModel()->selectedIndexes().size() == 1; }, 5000));
    EXPECT_EQ(list().list().selectionModel()->selectedIndexes().front().row(), rowOf("fix-login"));
}

// A folder is open while it holds the session in front; a click on a row of a folder below
// brings that row's session in front, and the folder above stays open: the rows under the pointer
// stay where they are, so a second click lands on the same row.
TEST_F(WindowSidebar, AClickLeavesTheRowsUnderThePointerWhereTheyWere) {
    model->sessionList().groupFolds.set({});
    model->windowSessions().reveal(*model->sessionLookup().session(claudeKey("dark-mode")));
    const auto& groups = model->browser.groups();
    const auto api = std::find_if(groups.begin(), groups.end(), [&](const ProjectGroup& g) {
        return std::any_of(g.sessions.begin(), g.sessions.end(), [&](const auto& s) { return s.key == claudeKey("api-docs"); });
    });
    ASSERT_NE(api, groups.end());
    model->sessionList().setExpanded(true, *api);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().model().rowCount() == 5; }, 5000)) << ::testing::PrintToString(listLines());
    const auto linesBefore = listLines();
    const QPoint point = centreOf("api-docs");

    QTest::mouseClick(list().list().viewport(), Qt::LeftButton, {}, point);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const auto& front = model->windowSessions().openSession();
        return front && front->key == claudeKey("api-docs");
    }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(listLines(), linesBefore) << "the folder of the session that was in front folded";
    EXPECT_EQ(list().list().indexAt(point).row(), rowOf("api-docs")) << "another row came under the pointer";
}

// Stepping through the list with the arrows shows each session chosen, as a click on it does;
// widening the selection shows none of them.
TEST_F(WindowSidebar, TheArrowsShowTheSessionTheyChoose) {
    QTest::mouseClick(list().list().viewport(), Qt::LeftButton, {}, centreOf("fix-login"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->windowSessions().openSession().has_value(); }, 5000));
    QApplication::processEvents();  // the click's own reveal, after the list's selection
    list().list().setFocus();
    for (const char* next : {"dark-mode", "api-docs"}) {
        QTest::keyClick(&list().list(), Qt::Key_Down);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->windowSessions().openSession()->key == claudeKey(next); }, 5000)) << next;
        EXPECT_EQ(model->sessionPreview().previewedSession.get(), claudeKey(next));
    }
    QTest::keyClick(&list().list(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(model->windowSessions().listSelection.get().size(), 2u);
    QTest::qWait(20);
    EXPECT_EQ(model->windowSessions().openSession()->key, claudeKey("api-docs"));
}

TEST_F(WindowSidebar, ArchivingFromTheMenuWritesTheStoreAndTheUndoStackBringsItBack) {
    auto menu = list().menuItems(rowOf("api-docs"));
    item(menu, "Archive").action();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listed("api-docs"); }, 5000));
    ASSERT_TRUE(sidebar->host().archiver().reversible.get().has_value());
    EXPECT_EQ(sidebar->host().archiver().reversible.get()->message(), "Archived \u201CPrompt of api-docs\u201D");
    ASSERT_EQ(sidebar->undoStack().count(), 1);

    sidebar->undoStack().undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed("api-docs"); }, 5000));
    EXPECT_FALSE(store.session(claudeKey("api-docs"))->isArchived);
}

// A row's Resume resumes the session: it is asked for (and the tab shows it starting).
TEST_F(WindowSidebar, TheRowsResumeResumesTheSession) {
    runner->availability.set({{ProviderInstance{std::nullopt, ProviderID::claude},
                               ProviderAvailability::usable("/usr/bin/claude", "2.1.3", ProviderCapabilities::resume)}});
    auto menu = list().menuItems(rowOf("api-docs"));
    ASSERT_TRUE(item(menu, "Resume").enabled);
    item(menu, "Resume").action();
    // Without an agent to run here the resume ends at once, saying why; with one it would start.
    EXPECT_TRUE(model->windowSessions().starting->isStarting(claudeKey("api-docs")) || runner->launchFailure.get().has_value() ||
                model->windowSessions().openSession().has_value())
        << "the Resume did nothing";
}

TEST_F(WindowSidebar, ARunningSessionIsNotArchivedWithItsGroup) {
    SessionRunner::Running live{claudeKey("fix-login"), appmodel::execution(ExecutionHost::Tmux{"s", "p"})};
    runner->record(live);
    auto header = list().menuItems(0);  // the web group, whose first session runs
    item(header, "Archive 1 Session").action();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listed("dark-mode"); }, 5000));
    EXPECT_TRUE(listed("fix-login"));
    EXPECT_FALSE(store.session(claudeKey("fix-login"))->isArchived);
}

TEST_F(WindowSidebar, FolderAndIdentifierCommandsReachTheDesktop) {
    auto menu = list().menuItems(rowOf("fix-login"));
    item(menu, "Show Folder in Files").action();
    // The folder itself is shown selected: no trailing separator.
    EXPECT_EQ(revealed, (std::vector<std::filesystem::path>{"/src/web"}));
    item(menu, "Copy Session ID").action();
    EXPECT_EQ(clipboard, "fix-login");
}

TEST_F(WindowSidebar, AnIdleOpenRowFadesWhenTheSettingsSaySo) {
    auto settings = std::make_shared<AppSettings>(std::make_shared<InMemoryUserDefaults>());
    settings->setFadesIdleOpenSessions(true);
    AppModel::Services services{shared, runner, wallClock, timers, WindowID::primary(), openSessions, nullptr, machines};
    services.settings = settings;
    auto fading = AppModel::make(std::move(services));
    auto fadingSidebar = std::make_unique<SessionSidebar>(fading);
    auto idle = summaryOf("claude:idle");
    idle.displayName = "Idle since yesterday";
    idle.lastActivityAt = wallClock->now() - std::chrono::hours(30);
    openSessions->add(idle);
    const auto row = [&](bool hovering) {
        return OpenSessionRow::make(fadingSidebar->host(), idle, 0, wallClock->now(), hovering).textOpacity;
    };
    EXPECT_EQ(row(false), OpenSessionRow::textOpacityFor(3, false)) << "idle for a day, in front of no window";
    EXPECT_EQ(row(true), 1) << "the pointer over it";
    // A picture of both for a person: the list paints with the system's clock, so the fresh
    // row's activity is the system's now, and the idle one is long before it.
    auto fresh = summaryOf("claude:fresh");
    fresh.displayName = "Fresh session";
    fresh.lastActivityAt = std::chrono::system_clock::now();
    openSessions->add(fresh);
    fadingSidebar->resize(300, 420);
    fadingSidebar->show();
    QCoreApplication::processEvents();
    testing::saveGrab(*fadingSidebar, "sidebar-idle-open-row-faded.png");
    settings->setFadesIdleOpenSessions(false);
    EXPECT_EQ(row(false), 1);
    fadingSidebar.reset();
    fading->registryView()->stop();
}

TEST_F(WindowSidebar, ThemeSubmenusChooseTheSessionsAndTheFoldersTheme) {
    const auto without = list().menuItems(rowOf("fix-login"));
    EXPECT_EQ(std::count_if(without.begin(), without.end(), [](const MenuItem& each) { return each.title == "Theme"; }), 0)
        << "no theme model, no submenu";
    ManualAwaitableClock themeClock;
    auto themes = std::make_shared<ThemeModel>(shared, ThemeLibrary{}, themeClock);
    sidebar->host().themes = themes;
    auto menu = list().menuItems(rowOf("fix-login"));
    const auto& submenu = item(menu, "Theme").submenu;
    ASSERT_GE(submenu.size(), 3u);
    const auto chosen = themes->allThemes().back();
    item(submenu, chosen.name).action();
    EXPECT_EQ(themes->library().explicitTheme(claudeKey("fix-login")), chosen.id);
    EXPECT_EQ(sidebar->host().theme(*model->sessionLookup().session(claudeKey("fix-login"))).id, chosen.id);
    EXPECT_NO_THROW(item(list().menuItems(0), "Theme"));  // the folder's own

    sidebar->host().themes.reset();
    themes.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return themeClock.sleepers() == 0; }, 10000));
}

TEST_F(WindowSidebar, AUserProjectsSessionsAreCompactRowsWhoseMenuTakesThemOutUndoably) {
    EXPECT_FALSE(projects().isVisibleTo(sidebar.get())) << "no user project, no section";
    const auto website = makeProject("Website", {"fix-login", "api-docs"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().isVisibleTo(sidebar.get()) && !projects().entries().empty(); }, 10000));
    EXPECT_EQ(projectLines(), (std::vector<std::string>{"Website"})) << "a block starts folded";

    QTest::mouseClick(projects().entryWidget(0), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().size() == 3; }, 10000));
    EXPECT_EQ(projectLines(), (std::vector<std::string>{"Website", "fix-login in web", "api-docs in api"}))
        << "sessions from two folders name their folder";

    // A Ctrl-click is the list's; a plain click reveals the session.
    QTest::mouseClick(projects().entryWidget(2), Qt::LeftButton, Qt::ControlModifier);
    QTest::qWait(20);
    EXPECT_FALSE(model->windowSessions().openSession().has_value());
    QTest::mouseClick(projects().entryWidget(2), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->windowSessions().openSession().has_value(); }, 5000));
    EXPECT_EQ(model->windowSessions().openSession()->key, claudeKey("api-docs"));

    auto menu = projects().menuItems(2);
    item(menu, "Remove from Website").action();
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().size() == 2; }, 5000));
    EXPECT_TRUE(store.session(claudeKey("api-docs"))->userProjects.empty());
    EXPECT_EQ(projectLines(), (std::vector<std::string>{"Website", "fix-login"})) << "one folder left: no folder named";
    // The step is registered once the write is back, which may come after the list saw it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar->undoStack().count() == 1; }, 5000));
    sidebar->undoStack().undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().size() == 3; }, 5000));
    EXPECT_EQ(store.session(claudeKey("api-docs"))->userProjects, (std::vector<UserProjectID>{website}));
}

TEST_F(WindowSidebar, TheProjectsSubmenuPutsTheSessionInAProjectAndTheSectionFolds) {
    makeProject("Website", {"fix-login"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().size() == 1; }, 5000));
    const auto submenu = item(list().menuItems(rowOf("dark-mode")), "Projects").submenu;
    ASSERT_FALSE(submenu.empty());
    EXPECT_FALSE(item(submenu, "Website").checked);
    item(submenu, "Website").action();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.session(claudeKey("dark-mode"))->userProjects.empty(); }, 5000));
    // The list's row learns of it from the store: its menu then shows the session in the project.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const auto again = item(list().menuItems(rowOf("dark-mode")), "Projects").submenu;
        return item(again, "Website").checked;
    }, 5000));

    item(submenu, "New Project\u2026").action();
    ASSERT_TRUE(model->projects().projectSheet.get().has_value()) << "the window's new-project sheet, with the session in it";

    QTest::mouseClick(&projects().header(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().empty(); }, 5000));
    EXPECT_EQ(projects().header().toolTip().toStdString(), "Show your projects");
}

TEST_F(WindowSidebar, MachinesBeingCopiedEachHaveALineUnderTheHeader) {
    EXPECT_FALSE(list().copyingLines().isVisibleTo(sidebar.get()));
    const auto mini = *MachineID::fromRawValue("mini");
    machines->copying.set({MachineCopying{mini, "mini", 0, 0}, MachineCopying{mini, "studio", 3, 12}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().copyingLines().isVisibleTo(sidebar.get()); }, 5000));
    EXPECT_EQ(list().copyingLines().text().toStdString(), "Copying mini's sessions\u2026\nCopying studio's sessions\u2026 3 of 12");
    machines->copying.set({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list().copyingLines().isVisibleTo(sidebar.get()); }, 5000));
}

// A settled index whose later pass could not write says so, and why, until a pass writes again.
TEST_F(WindowSidebar, IndexingHeldBackIsSaidWithItsReasonUntilItGoesOn) {
    index->setHeldBack("the disk is full");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().headerNotes().isVisibleTo(sidebar.get()); }, 5000));
    EXPECT_EQ(list().headerNotes().text().toStdString(),
              "\u21BB Indexing is held back: the disk is full. New sessions and prompts are listed once a pass can "
              "write again.");
    index->setHeldBack(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list().headerNotes().isVisibleTo(sidebar.get()); }, 5000));
}

// A full disk is named by the database's folder, and the note offers Try Again, which asks for
// another pass at once; it goes with the note.
TEST_F(WindowSidebar, AFullDiskNamesTheFolderAndOffersTryAgain) {
    int retries = 0;
    index->setDatabaseFile("/home/a/.local/share/Kestrow/kestrow.sqlite");
    index->setRetry([&retries] { ++retries; });
    index->setHeldBack("the disk is full");
    QPushButton& retry = list().retryIndexingButton();
    ASSERT_TRUE(QTest::qWaitFor([&] { return retry.isVisibleTo(sidebar.get()); }, 5000));
    EXPECT_EQ(list().headerNotes().text().toStdString(),
              "\u21BB Indexing is held back: the disk that holds /home/a/.local/share/Kestrow is full. New sessions and "
              "prompts are listed once a pass can write again.");
    EXPECT_EQ(retry.text(), "Try Again");
    saveGrab("sidebar-index-held-back-by-a-full-disk.png");
    QTest::mouseClick(&retry, Qt::LeftButton);
    EXPECT_EQ(retries, 1);
    index->setHeldBack(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !retry.isVisibleTo(sidebar.get()); }, 5000));
}

// Another program's lock is named by the database file it holds, which the person closes.
TEST_F(WindowSidebar, ALockNamesTheDatabaseFileItHolds) {
    index->setDatabaseFile("/home/a/.local/share/Kestrow/kestrow.sqlite");
    index->setRetry([] {});
    index->setHeldBack("the database is in use by another program");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().headerNotes().isVisibleTo(sidebar.get()); }, 5000));
    EXPECT_EQ(list().headerNotes().text().toStdString(),
              "\u21BB Indexing is held back: the database /home/a/.local/share/Kestrow/kestrow.sqlite is in use by "
              "another program. New sessions and prompts are listed once a pass can write again.");
    saveGrab("sidebar-index-held-back-by-a-lock.png");
}

// Sessions the private tmux server cannot hold end with the program: the note says so, and why.
TEST_F(WindowSidebar, SessionsRunOutsideTmuxAreSaidWithTheReason) {
    runner->hostingNotice.set("Could not write the tmux configuration: No space left on device");
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().headerNotes().isVisibleTo(sidebar.get()); }, 5000));
    EXPECT_EQ(list().headerNotes().text().toStdString(),
              "\u21BB Sessions run outside tmux: could not write the tmux configuration: No space left on device, so "
              "they end when Moorwick quits.");
    runner->hostingNotice.set("tmux is not installed, so sessions end when Moorwick quits");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return list().headerNotes().text().toStdString() ==
               "\u21BB Sessions run outside tmux: tmux is not installed, so sessions end when Moorwick quits.";
    }, 5000)) << list().headerNotes().text().toStdString();
}

TEST_F(WindowSidebar, OpenTabsStandAboveTheFoldersAndTheirClicksFollowTheTabRules) {
    auto& section = list().openSessionsSection();
    EXPECT_FALSE(section.isVisible());
    const auto fix = *model->sessionLookup().session(claudeKey("fix-login"));
    const auto dark = *model->sessionLookup().session(claudeKey("dark-mode"));
    auto docs = *model->sessionLookup().session(claudeKey("api-docs"));
    docs.isPinned = true;
    for (const auto& s : {fix, dark, docs}) openSessions->add(s);
    model->windowSessions().setOpenSession(docs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return section.isVisible() && section.rows().size() == 3; }, 5000));
    // Pinned first, then a line.
    EXPECT_EQ(section.rows()[0].session.key, claudeKey("api-docs"));
    EXPECT_EQ(section.dividerAfter(), 1);
    EXPECT_EQ(section.header().accessibleName(), "Open sessions, 3");
    EXPECT_EQ(section.rows()[0].backdrop, OpenSessionRow::Backdrop::inFront);

    const auto centre = [&](int index) { return section.rowWidget(index)->rect().center(); };
    QTest::mouseClick(section.rowWidget(1), Qt::LeftButton, {}, centre(1));
    EXPECT_EQ(model->windowSessions().openSession()->key, section.rows()[1].session.key);
    const auto front = model->windowSessions().openSession()->key;
    const auto second = section.rows()[2].session.key;
    QTest::mouseClick(section.rowWidget(2), Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier, centre(2));
    // Ctrl wins over Shift: a toggle, which the tab in front joins as the strip's does.
    EXPECT_EQ(model->tabs().tabSelection.get(), (std::set<SessionKey>{front, second}));
    QTest::mouseClick(section.rowWidget(0), Qt::LeftButton, Qt::ShiftModifier, centre(0));
    EXPECT_EQ(model->tabs().tabSelection.get().size(), 3u);  // extended from the anchor to the first row
    EXPECT_EQ(section.menuItems(1).front().title, "Open 3 Sessions in Grid");

    QApplication::processEvents();
    sidebar->grab().save(QString::fromStdString(
        (std::filesystem::path(::testing::TempDir()) / "sidebar-open-sessions.png").string()));
}

// With the folder list folded nothing below takes the sidebar's room: the open section keeps its
// own height, its rows right under its header, and the room left over stays under the sections.
TEST_F(WindowSidebar, AFoldedListLeavesTheOpenSessionsHeaderOverItsRowsAtTheTop) {
    openTabs({{"fix-login", false}, {"dark-mode", false}});
    list().setExpanded(false);
    auto& section = list().openSessionsSection();
    const auto laidOut = [&] {
        sidebar->layout()->activate();
        list().layout()->activate();
        section.layout()->activate();
        return section.isVisible() && !list().list().isVisible();
    };
    ASSERT_TRUE(QTest::qWaitFor(laidOut, 5000));
    saveGrab("sidebar-folded-with-open-sessions.png");

    const QLabel& header = section.header();
    EXPECT_EQ(section.mapTo(sidebar.get(), QPoint(0, 0)).y(), 0);
    EXPECT_EQ(header.height(), header.sizeHint().height()) << "the header took the room of the folded list";
    EXPECT_LE(section.rowWidget(0)->mapTo(&section, QPoint(0, 0)).y(), header.sizeHint().height() + 2)
        << "the rows stand apart from their header";
    EXPECT_EQ(section.height(), section.sizeHint().height());
}

// Tabs of one name in same-named folders are named in the Session menu, the overview's cards and
// the quit question by the folders the list shows ("proj · src/cc-d"), not by the bare "proj".
TEST_F(WindowSidebar, SameNamedTabsAreNamedInTheMenuAndOnTheCardsAsTheListNamesTheirFolders) {
    for (const auto& [id, folder] : std::vector<std::pair<std::string, std::string>>{
             {"proj-1", "/src/cc-d/proj/"}, {"proj-2", "/other/cc-d/proj/"}, {"proj-3", "/src/proj/"}}) {
        auto session = discovered(id, 4000);
        session.workingDirectory = folder;
        add(session, {"Same prompt"}, {{folder.substr(0, folder.size() - 1), project(folder)}});
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->browser.groups().size() == 5; }, 10000));
    openTabs({{"proj-1", false}, {"proj-3", false}, {"fix-login", false}});
    const auto first = *model->sessionLookup().session(claudeKey("proj-1"));
    ASSERT_EQ(model->browser.folderName(*first.project), "proj · src/cc-d");
    const std::string name = first.displayName;
    ASSERT_EQ(model->sessionLookup().session(claudeKey("proj-3"))->displayName, name);

    EXPECT_EQ(model->menus().makeMenuState().recentNames,
              (std::vector<std::string>{name + " — proj · src/cc-d", name + " — proj · src",
                                        model->sessionLookup().session(claudeKey("fix-login"))->displayName}));
    std::vector<std::string> folders;
    for (const auto& card : model->overview().overviewCards()) folders.push_back(OverviewCardView::folderLine(card));
    EXPECT_EQ(folders, (std::vector<std::string>{"proj · src/cc-d", "proj · src", "web"}));
}

// A heavy user's thirty-six open sessions, in a window of a laptop's height, a maximized one and a
// short one: the open rows scroll within what the folder list leaves, and the folder list keeps
// its least height, whole, inside the sidebar and under the open rows.
TEST_F(WindowSidebar, ManyOpenSessionsScrollAndTheFolderListKeepsItsRoom) {
    openManySessions(36);
    auto& section = list().openSessionsSection();
    const QListView& folders = list().list();

    for (const int height : {760, 1040, 420}) {
        sidebar->resize(320, height);
        const auto laidOut = [&] {
            sidebar->layout()->activate();
            list().layout()->activate();
            section.layout()->activate();
            return sidebar->height() == height && list().height() <= height;
        };
        ASSERT_TRUE(QTest::qWaitFor(laidOut, 5000)) << "sidebar " << sidebar->height();
        const int top = folders.mapTo(sidebar.get(), QPoint(0, 0)).y();
        SCOPED_TRACE(::testing::Message() << "sidebar " << height << ": folder list " << top << "+" << folders.height()
                                          << ", open rows " << section.height());
        EXPECT_GE(folders.height(), SessionListView::contentMinimumHeight);
        EXPECT_LE(top + folders.height(), height) << "the folder list runs out of the sidebar";
        EXPECT_GE(top, section.mapTo(sidebar.get(), QPoint(0, section.height())).y()) << "the open rows cover the list";
        EXPECT_TRUE(section.rowWidget(35)->visibleRegion().isEmpty()) << "the last open row shows: nothing scrolls";
        EXPECT_FALSE(section.rowWidget(0)->visibleRegion().isEmpty()) << "the first open row is out of sight";
        if (height != 420) saveGrab("sidebar-36-open-sessions-" + std::to_string(height) + ".png");
    }
}

// Scrolled down to an old session, the open rows stay where the person put them while a row's
// menu opens and the pointer crosses the rows; only another session in front is scrolled into sight.
TEST_F(WindowSidebar, TheOpenRowsStayScrolledUntilAnotherSessionComesInFront) {
    OpenSessionsHolds menuHolds(openSessions, *qApp);
    openManySessions(36);
    sidebar->resize(320, 760);
    auto& section = list().openSessionsSection();
    QScrollBar* bar = section.findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 5000));
    const auto showsWhole = [&](int index) {
        const QWidget* row = section.rowWidget(index);
        return row->visibleRegion().boundingRect().height() == row->height();
    };
    const auto comesInFront = [&](int index) { model->windowSessions().setOpenSession(openSessions->sessions.get()[index]); };
    const auto turns = [] {
        for (int turn = 0; turn < 5; ++turn) QApplication::processEvents();
    };

    bar->setValue(bar->maximum());
    comesInFront(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsWhole(0); }, 5000)) << "the session in front is scrolled into sight";

    bar->setValue(bar->maximum());
    ASSERT_TRUE(showsWhole(34));
    QContextMenuEvent menuAsked(QContextMenuEvent::Mouse, QPoint(20, 10), section.rowWidget(34)->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(section.rowWidget(34), &menuAsked);
    ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 5000));
    EXPECT_EQ(menuHolds.menus(), 1);
    section.setHovered(34);
    section.setHovered(std::nullopt);
    turns();
    EXPECT_EQ(bar->value(), bar->maximum()) << "a redraw with the same session in front scrolled the rows back";
    QApplication::activePopupWidget()->close();
    turns();
    EXPECT_EQ(bar->value(), bar->maximum()) << "closing the menu scrolled the rows back";

    comesInFront(10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsWhole(10); }, 5000)) << "another session in front is not shown";
    saveGrab("sidebar-36-open-sessions-new-front.png");
}

// Scrolled down to an old session, pinning it takes its row to the top among the pinned ones:
// the rows follow it there rather than leaving it out of sight, and an unpin follows it back down.
TEST_F(WindowSidebar, APinnedOpenRowStaysInSightWhereverThePinTakesIt) {
    openManySessions(36);
    sidebar->resize(320, 760);
    auto& section = list().openSessionsSection();
    QScrollBar* bar = section.findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 5000));
    const auto showsWhole = [&](const std::string& id) {
        const auto& rows = section.rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (rows[i].session.key.identifier() != id) continue;
            const QWidget* row = section.rowWidget(static_cast<int>(i));
            return row->visibleRegion().boundingRect().height() == row->height();
        }
        return false;
    };
    const auto pin = [&](const std::string& id, bool pinned) {
        for (auto session : openSessions->sessions.get()) {
            if (session.key.identifier() != id) continue;
            session.isPinned = pinned;
            openSessions->refresh(session);
            return;
        }
    };

    bar->setValue(bar->maximum());
    ASSERT_TRUE(showsWhole("open-34"));
    pin("open-34", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return section.rows().front().session.key.identifier() == "open-34"; }, 5000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return showsWhole("open-34"); }, 5000)) << "the pinned row went out of sight";
    saveGrab("sidebar-open-row-pinned.png");

    pin("open-34", false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !section.rows().front().session.isPinned && showsWhole("open-34"); }, 5000))
        << "the unpinned row went out of sight";
}

// The stop button of a running open row is the tab strip's close-or-stop: it asks the stop
// question and leaves the tab and its process until the question is answered; on a row whose
// session does not run it only puts the view away.
TEST_F(WindowSidebar, AnOpenRowsStopButtonAsksBeforeStoppingAsTheTabsDoes) {
    openTabs({{"fix-login", false}, {"dark-mode", false}});
    SessionRunner::Running record{claudeKey("fix-login"), appmodel::execution(ExecutionHost::Tmux{"s", "fix"})};
    record.activity = ReportedActivity{SessionState::working};
    runner->record(record);
    auto& section = list().openSessionsSection();
    const auto pressStop = [&](int index) {
        QWidget* row = section.rowWidget(index);
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(row, &enter);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return section.rows()[static_cast<std::size_t>(index)].trailing == OpenSessionRow::Trailing::closeButton; },
            5000));
        auto* button = row->findChild<CloseOrStopButton*>();
        ASSERT_TRUE(button && QTest::qWaitFor([&] { return button->isVisible(); }, 5000));
        QTest::mouseClick(button, Qt::LeftButton);
    };
    ASSERT_EQ(section.rows()[0].session.key, claudeKey("fix-login"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return section.rows()[0].isRunning; }, 5000)) << "the row does not show it running";
    pressStop(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->sessionStops().stoppingSession().has_value(); }, 10000)) << "no stop question";
    EXPECT_EQ(model->sessionStops().stoppingSession()->key, claudeKey("fix-login"));
    EXPECT_EQ(tabOrder(), (std::vector<std::string>{"fix-login", "dark-mode"})) << "the view was put away unasked";
    EXPECT_TRUE(runner->runningRecord(claudeKey("fix-login")));

    model->sessionStops().setStoppingSession(std::nullopt);
    pressStop(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tabOrder() == std::vector<std::string>{"fix-login"}; }, 5000));
    EXPECT_FALSE(model->sessionStops().stoppingSession());
}

// A row's menu opened while its session runs follows the session: when the session ends under
// it, Stop Process… and Restart Process give way to Resume, and a stop asked of an ended session
// is refused instead of asking about it. Once the menu closes with the pointer off the row, the
// row no longer draws its stop button.
TEST_F(WindowSidebar, AnOpenRowsMenuFollowsItsSessionAndLeavesNoHoverBehind) {
    openTabs({{"fix-login", false}, {"dark-mode", false}});
    SessionRunner::Running record{claudeKey("fix-login"), appmodel::execution(ExecutionHost::Tmux{"s", "fix"})};
    record.activity = ReportedActivity{SessionState::working};
    runner->record(record);
    auto& section = list().openSessionsSection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section.rows().empty() && section.rows()[0].isRunning; }, 5000));
    QWidget* row = section.rowWidget(0);
    // The pointer goes back where it was for the tests that follow.
    struct PointerBack {
        QPoint was = QCursor::pos();
        ~PointerBack() { QCursor::setPos(was); }
    } pointerBack;
    QCursor::setPos(row->mapToGlobal(QPoint(20, 10)));
    QEnterEvent enter(QPointF(20, 10), QPointF(20, 10), QPointF(row->mapToGlobal(QPoint(20, 10))));
    QApplication::sendEvent(row, &enter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return section.rows()[0].trailing == OpenSessionRow::Trailing::closeButton; }, 5000));

    QContextMenuEvent menuAsked(QContextMenuEvent::Mouse, QPoint(20, 10), row->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(row, &menuAsked);
    QMenu* menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 5000));
    const auto action = [&](const QString& title) -> QAction* {
        for (QAction* each : menu->actions()) {
            if (each->text() == title) return each;
        }
        return nullptr;
    };
    ASSERT_TRUE(action("Stop Process\u2026"));
    EXPECT_TRUE(action("Stop Process\u2026")->isEnabled());
    EXPECT_FALSE(action("Resume"));

    runner->recordEnd(claudeKey("fix-login"), ExitStatus::exited(0));
    EXPECT_TRUE(QTest::qWaitFor([&] { return action("Resume") != nullptr; }, 5000)) << "the open menu still offers a stop";
    EXPECT_FALSE(action("Stop Process\u2026"));
    EXPECT_FALSE(action("Restart Process"));
    testing::saveGrab(*menu, "open-row-menu-after-its-session-ended.png");

    const auto session = *model->sessionLookup().session(claudeKey("fix-login"));
    model->sessionStops().askToStop(session);
    EXPECT_FALSE(model->sessionStops().stoppingSession()) << "a stop was asked about an ended session";

    QCursor::setPos(sidebar->mapToGlobal(QPoint(sidebar->width() + 200, sidebar->height() + 200)));
    menu->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return section.rows()[0].trailing != OpenSessionRow::Trailing::closeButton; }, 5000))
        << "the row still draws its stop button with the pointer gone";
}

TEST_F(WindowSidebar, ThePointerOverTheOpenTabsHoldsTheirOrderUntilItLeaves) {
    const auto fix = *model->sessionLookup().session(claudeKey("fix-login"));
    const auto dark = *model->sessionLookup().session(claudeKey("dark-mode"));
    openSessions->add(fix);
    openSessions->add(dark);
    openSessions->setOrdersByActivity(true, false);  // a turn moves a tab up, unless held
    auto& section = list().openSessionsSection();
    ASSERT_TRUE(QTest::qWaitFor([&] { return section.rows().size() == 2; }, 5000));
    const auto hold = OpenSessions::Hold::pointer(model->windowID);

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&section, &enter);
    EXPECT_TRUE(openSessions->holds.get().contains(hold));
    openSessions->moveToTop(claudeKey("dark-mode"));
    EXPECT_EQ(openSessions->sessions.get().front().key, claudeKey("fix-login"));  // held

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&section, &leave);
    EXPECT_TRUE(openSessions->holds.get().empty());
    EXPECT_EQ(openSessions->sessions.get().front().key, claudeKey("dark-mode"));

    // The section going while hovered gives its hold back.
    QApplication::sendEvent(&section, &enter);
    sidebar.reset();
    EXPECT_TRUE(openSessions->holds.get().empty());
}

// A row of the list drags as an open row does: the session's key, and its name alone under the
// pointer, not a picture of the row.
TEST_F(WindowSidebar, AListRowDragsItsSessionUnderItsNameAlone) {
    std::optional<DraggedTab> carried;
    QImage picture;
    list().setRunDrag([&](QDrag& drag) {
        carried = DraggedTab::from(drag.mimeData());
        picture = drag.pixmap().toImage();
    });
    QWidget* rows = list().list().viewport();
    const QPoint start = centreOf("dark-mode");
    // The row is chosen, then pressed again and moved: the first move takes up the drag, the
    // next starts it.
    list().list().selectionModel()->select(list().model().index(rowOf("dark-mode")), QItemSelectionModel::ClearAndSelect);
    QTest::mousePress(rows, Qt::LeftButton, {}, start);
    for (int step = 1; step <= 2; ++step) {
        const QPoint away = start + QPoint(0, step * 3 * QApplication::startDragDistance());
        QMouseEvent move(QEvent::MouseMove, away, rows->mapToGlobal(away), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(rows, &move);
    }
    QTest::mouseRelease(rows, Qt::LeftButton, {}, start);

    ASSERT_TRUE(carried.has_value()) << "the press and move started no drag";
    EXPECT_EQ(carried->key, claudeKey("dark-mode").rawValue());
    const auto* session = list().model().sessionAt(rowOf("dark-mode"));
    ASSERT_TRUE(session);
    EXPECT_EQ(picture, DraggedTab::preview(list().list(), QString::fromStdString(session->displayName)).toImage())
        << "the drag shows another picture than the session's name";
}

TEST_F(WindowSidebar, DraggingAnOpenRowOntoAnotherTakesItsPlaceAndWritesTheWindowsOrder) {
    openTabs({{"fix-login", false}, {"dark-mode", false}, {"api-docs", false}});
    auto& section = list().openSessionsSection();
    std::optional<DraggedTab> carried;
    DropSeen seen;
    section.runDrag = [&](QDrag& drag) {
        // The desktop's drag loop, played: the dragged row enters the first row and is dropped.
        carried = DraggedTab::from(drag.mimeData());
        QDragEnterEvent enter(section.rowWidget(0)->rect().center(), Qt::MoveAction, drag.mimeData(), Qt::LeftButton, {});
        QApplication::sendEvent(section.rowWidget(0), &enter);
        QApplication::processEvents();
        sidebar->grab().save(QString::fromStdString(
            (std::filesystem::path(::testing::TempDir()) / "sidebar-open-drop-target.png").string()));
        seen = dropOnto(0, *drag.mimeData());
    };

    QWidget* source = section.rowWidget(2);
    const QPoint start = source->rect().center();
    QTest::mousePress(source, Qt::LeftButton, {}, start);
    QMouseEvent move(QEvent::MouseMove, start - QPoint(0, 3 * QApplication::startDragDistance()),
                     source->mapToGlobal(start), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(source, &move);
    QTest::mouseRelease(source, Qt::LeftButton, {}, start);

    ASSERT_TRUE(carried.has_value()) << "the press and move started no drag";
    EXPECT_EQ(carried->key, claudeKey("api-docs").rawValue());
    EXPECT_TRUE(seen.entered);
    EXPECT_EQ(seen.outline, 2);
    EXPECT_TRUE(seen.dropped);
    EXPECT_EQ(tabOrder(), (std::vector<std::string>{"api-docs", "fix-login", "dark-mode"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return drawnOrder() == tabOrder(); }, 5000));
    EXPECT_EQ(section.dropTarget(), std::nullopt);
    EXPECT_EQ(section.rows()[0].outlineWidth, 0);
    // The window's tabs are written in their new order; the release after the drag is no click.
    ASSERT_TRUE(model->recordSaving().pendingState.get().has_value());
    EXPECT_EQ(model->recordSaving().pendingState.get()->recent,
              (std::vector<std::string>{claudeKey("api-docs").rawValue(), claudeKey("fix-login").rawValue(),
                                        claudeKey("dark-mode").rawValue()}));
    EXPECT_FALSE(model->windowSessions().openSession().has_value());
}

TEST_F(WindowSidebar, AnOpenRowTakesOnlyTheDropsTheOpenListAllows) {
    const auto tab = [](const std::string& text) {
        auto data = std::make_unique<QMimeData>();
        data->setData(DraggedTab::mimeType, DraggedTab{text}.encoded());
        return data;
    };
    const struct Case {
        const char* name;
        bool byActivity;
        std::vector<std::pair<std::string, bool>> tabs;
        std::string dragged;  // a session identifier, or raw text that is no key
        int onto;
        bool entered;
        bool dropped;
        std::vector<std::string> after;
    } cases[] = {
        {"ordered by activity, a pinned row is a target", true,
         {{"fix-login", true}, {"dark-mode", true}, {"api-docs", false}}, "dark-mode", 0, true, true,
         {"dark-mode", "fix-login", "api-docs"}},
        {"ordered by activity, an unpinned row is none", true,
         {{"fix-login", true}, {"dark-mode", false}, {"api-docs", false}}, "api-docs", 1, false, false,
         {"fix-login", "dark-mode", "api-docs"}},
        {"across the pinned boundary nothing moves", false,
         {{"fix-login", true}, {"dark-mode", false}, {"api-docs", false}}, "api-docs", 0, true, true,
         {"fix-login", "dark-mode", "api-docs"}},
        {"a payload that is no session key", false,
         {{"fix-login", false}, {"dark-mode", false}, {"api-docs", false}}, "not a key", 0, true, false,
         {"fix-login", "dark-mode", "api-docs"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        openSessions->setOrdersByActivity(c.byActivity, false);
        openTabs(c.tabs);
        const std::string text = c.dragged == "not a key" ? c.dragged : claudeKey(c.dragged).rawValue();
        const auto seen = dropOnto(c.onto, *tab(text));
        EXPECT_EQ(seen.entered, c.entered);
        EXPECT_EQ(seen.outline, c.entered ? 2 : 0);
        EXPECT_EQ(seen.dropped, c.dropped);
        EXPECT_EQ(tabOrder(), c.after);
    }
    // Another application's drag is no tab at all.
    QMimeData foreign;
    foreign.setText(QString::fromStdString(claudeKey("api-docs").rawValue()));
    EXPECT_FALSE(dropOnto(0, foreign).entered);
}

TEST_F(WindowSidebar, TheEarlierNoteStandsOverAFoldingListUntilGotItPutsItAwayForGood) {
    auto& note = list().earlierNote();
    EXPECT_FALSE(note.isVisibleTo(sidebar.get())) << "nothing folds while every session counts as recent";
    foldTheFirstDay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return note.isVisibleTo(sidebar.get()); }, 5000));
    QApplication::processEvents();
    sidebar->grab().save(
        QString::fromStdString((std::filesystem::path(::testing::TempDir()) / "sidebar-earlier-note.png").string()));

    list().setExpanded(false);
    EXPECT_FALSE(note.isVisibleTo(sidebar.get()));
    list().setExpanded(true);
    EXPECT_TRUE(note.isVisibleTo(sidebar.get()));

    QTest::mouseClick(&note.gotIt(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !note.isVisibleTo(sidebar.get()); }, 5000));
    EXPECT_EQ(defaults->text(WelcomeState::earlierNoticeKey), "done");
    EXPECT_FALSE(WelcomeState(defaults).showsEarlierNotice.get()) << "a new run keeps it dismissed";
}

TEST_F(WindowSidebar, FoldersNotUsedLatelyWaitUnderEarlierFoldersBesideTheUsersProjects) {
    makeProject("Website", {"fix-login", "later-1"});
    foldTheFirstDay();
    // The folder is opened once the browser groups its three sessions under it, and the list is
    // read once it shows them: on a busy machine either may come some turns later.
    const auto newFolder = [&]() -> std::optional<ProjectGroup> {
        for (const auto& group : model->browser.groups()) {
            if (group.project && group.project->displayName() == "new" && group.sessions.size() == 3) return group;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return newFolder().has_value(); }, 5000));
    model->sessionList().setExpanded(true, *newFolder());
    const std::vector<std::string> folded{"new", "  later-5", "  later-4", "  later-1", "Earlier Folders"};
    ASSERT_TRUE(QTest::qWaitFor([&] { return listLines() == folded; }, 5000)) << ::testing::PrintToString(listLines());
    const int fold = list().model().rowCount() - 1;
    EXPECT_EQ(list().model().data(list().model().index(fold), Qt::ToolTipRole).toString().toStdString(),
              "2 folders with nothing used in your last 7 working days");

    QTest::mouseClick(list().list().viewport(), Qt::LeftButton, {}, list().list().visualRect(list().model().index(fold)).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().model().rowCount() == 10; }, 5000));
    EXPECT_TRUE(model->sessionList().isEarlierProjectsOpen()) << "the window's own fold, saved with its state";
    EXPECT_EQ(listLines(), (std::vector<std::string>{"new", "  later-5", "  later-4", "  later-1", "Earlier Folders", "web",
                                                     "  fix-login", "  dark-mode", "api", "  api-docs"}));

    QTest::mouseClick(projects().entryWidget(0), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().size() == 3; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return projects().entryWidget(2)->visibleRegion().boundingRect().height() == projects().entryWidget(2)->height(); },
        5000))
        << "the blocks take the room they need before the folder list";
    saveGrab("sidebar-projects-earlier-folders.png");

    // A machine whose copy has not settled: with the list filtered to it, the list says why it
    // is empty (no remote layer answers yet, so the machine reads as not connected).
    const auto mini = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    machines->badges.set({{mini, MachineBadge{mini, "mini", "desktopcomputer", MachineBadge::Look::dimmed, "mini is not connected"}}});
    machines->unsettled.set({mini});
    list().setMachines(machines->orderedBadges());
    auto filter = model->browser.filter();
    filter.machine = MachineScope::of(mini);
    model->browser.setFilter(filter);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().emptyState().isVisibleTo(sidebar.get()); }, 5000));
    EXPECT_EQ(list().emptyState().accessibleName().toStdString(), "mini is not connected");
    EXPECT_EQ(list().emptyState().accessibleDescription().toStdString(),
              "Connect it in Settings › Remote Computers. Its sessions appear here once they have been copied to this computer.");
    saveGrab("sidebar-unsettled-machine.png");

    machines->unsettled.set({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().emptyState().accessibleName() == "No sessions"; }, 5000));
}

// The folds are the window's: a click on a folder's header or on Recent Folders changes the
// window model, whose saved state brings the folder folds back in a window made afresh.
TEST_F(WindowSidebar, TheListsFoldsLiveOnTheWindowAndComeBackWithIt) {
    const auto headerRow = [&](const std::string& title) {
        const auto lines = listLines();
        return static_cast<int>(std::find(lines.begin(), lines.end(), title) - lines.begin());
    };
    const auto groupNamed = [&](const std::string& name) {
        for (const auto& group : model->browser.groups()) {
            if (group.project && group.project->displayName() == name) return group;
        }
        throw std::runtime_error("no group " + name);
    };
    QTest::mouseClick(list().list().viewport(), Qt::LeftButton, {},
                      list().list().visualRect(list().model().index(headerRow("web"))).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().model().rowCount() == 3; }, 5000));
    EXPECT_TRUE(model->sessionList().isCollapsed(groupNamed("web")));
    EXPECT_FALSE(model->sessionList().isCollapsed(groupNamed("api")));
    saveGrab("sidebar-folder-folded.png");

    list().setExpanded(false);
    EXPECT_FALSE(model->sessionList().isSessionListExpanded());
    EXPECT_FALSE(list().list().isVisibleTo(sidebar.get()));
    model->sessionList().setSessionListExpanded(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().list().isVisibleTo(sidebar.get()); }, 5000));
    EXPECT_TRUE(list().isExpanded());

    QCoro::waitFor(model->recordSaving().saveForQuit());
    AppModel::Services services{shared, runner, wallClock, timers, WindowID::primary(), openSessions, nullptr, machines};
    auto again = AppModel::make(std::move(services));
    again->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return again->recordRestore().hasRestored.get() && again->browser.groups().size() == 2; }, 10000));
    EXPECT_TRUE(again->sessionList().isCollapsed(groupNamed("web")));
    EXPECT_FALSE(again->sessionList().isCollapsed(groupNamed("api")));
    again->registryView()->stop();

    // The Projects section's folds are the window model's too (kept for the window's life).
    const auto website = makeProject("Website", {"fix-login"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().size() == 1; }, 5000));
    QTest::mouseClick(projects().entryWidget(0), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().size() == 2; }, 5000));
    EXPECT_TRUE(model->projects().expandedProjects.get().contains(website));
    model->projects().isProjectsExpanded.set(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().empty(); }, 5000));
}

// Archived projects wait under one fold below the active blocks, drawn only while a project is
// archived; its row opens and closes it, and a notice's Show opens it: the archive's own, and a
// project's when that project was archived since. A session's Show unfolds the list to it.
TEST_F(WindowSidebar, ArchivedProjectsWaitUnderTheirFoldWhichItsRowAndTheNoticesShowOpen) {
    using Lines = std::vector<std::string>;
    const auto website = makeProject("Website", {"fix-login"});
    makeProject("Docs", {"api-docs"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return projectLines() == Lines{"Docs", "Website"}; }, 5000));

    item(ProjectActions::items(sidebar->host(), *model->userProjects->project(website)), "Archive").action();
    ASSERT_TRUE(QTest::qWaitFor([&] { return projectLines() == Lines{"Docs", "Archived Projects"}; }, 5000))
        << "the fold starts closed";
    EXPECT_EQ(projects().entryWidget(1)->accessibleDescription().toStdString(), "Collapsed");
    EXPECT_EQ(projects().entryWidget(1)->toolTip().toStdString(),
              "Projects put away. Their folders add nothing until they are unarchived.");

    model->projects().isProjectsExpanded.set(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().empty(); }, 5000));
    const auto archivedNotice = model->projects().projectNotice.get();
    ASSERT_TRUE(archivedNotice.has_value());
    model->projects().showProjectChange(*archivedNotice);
    ASSERT_TRUE(QTest::qWaitFor([&] { return projectLines() == Lines{"Docs", "Archived Projects", "Website"}; }, 5000));
    EXPECT_FALSE(model->projects().projectNotice.get().has_value());
    EXPECT_EQ(projects().entryWidget(1)->accessibleDescription().toStdString(), "Expanded");

    QTest::mouseClick(projects().entryWidget(1), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return projectLines() == Lines{"Docs", "Archived Projects"}; }, 5000));
    EXPECT_FALSE(model->projects().isArchivedProjectsOpen.get());

    // A notice made before the project was archived still finds its block.
    model->projects().showProjectChange(ProjectNotice{Uuid::random(), "Added", ProjectNotice::ShowProject{website}});
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return projectLines() == Lines{"Docs", "Archived Projects", "Website", "fix-login"}; }, 5000));

    // Undoing the archive brings the block back above, and the fold goes with the last archived.
    sidebar->undoStack().undo();
    EXPECT_TRUE(QTest::qWaitFor([&] { return projectLines() == Lines{"Docs", "Website", "fix-login"}; }, 5000));

    model->sessionList().setSessionListExpanded(false);
    const auto removed = *model->sessionLookup().session(claudeKey("dark-mode"));
    model->projects().showProjectChange(ProjectNotice{Uuid::random(), "Removed", ProjectNotice::ShowSession{removed}});
    EXPECT_TRUE(model->sessionList().sessionListFold.get()->isExpanded);
    EXPECT_TRUE(model->windowSessions().listSelection.get().contains(removed.key));
}

TEST_F(WindowSidebar, AProjectsMenuAndAFoldersMenuReachTheProjectSheetsAndQuestions) {
    const int timeout = int(std::chrono::milliseconds(testing::conditionTimeout).count());
    const auto website = makeProject("Website", {"fix-login"});
    const auto stored = [&]() -> std::optional<UserProject> {
        for (const auto& each : store.userProjects()) {
            if (each.id == website) return each;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().size() == 1; }, timeout));
    const auto menu = projects().menuItems(0);
    std::vector<std::string> titles;
    for (const auto& each : menu) titles.push_back(each.separator ? "-" : each.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"New Session in Website\u2026", "-", "Rename\u2026", "-", "Add Folder\u2026",
                                                "Fold Older Sessions", "-", "Archive", "Delete\u2026"}));
    EXPECT_TRUE(item(menu, "Fold Older Sessions").checked) << "a new project folds its older sessions";

    item(menu, "Rename\u2026").action();
    EXPECT_EQ(model->projects().projectSheet.get(), ProjectSheet{ProjectSheet::Rename{website}});
    item(menu, "Delete\u2026").action();
    ASSERT_TRUE(model->projects().projectDeletion.get());
    EXPECT_EQ(model->projects().projectDeletion.get()->id, website) << "asked, not deleted";
    EXPECT_TRUE(stored());
    model->projects().projectDeletion.set(std::nullopt);

    // A folder the list shows goes to the sheet under the list's name for it.
    model->sessionEdits().folderChooser = [](std::string prompt, bool,
                              std::string message) -> QCoro::Task<std::optional<std::filesystem::path>> {
        EXPECT_EQ(prompt, "Add Folder");
        EXPECT_EQ(message, "Sessions started in this folder, or inside it, will join \u201CWebsite\u201D.");
        co_return std::filesystem::path("/src/api/");
    };
    item(menu, "Add Folder\u2026").action();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->projects().projectSheet.get().has_value(); }, timeout));
    const auto& include = std::get<ProjectSheet::Include>(model->projects().projectSheet.get()->kind);
    EXPECT_EQ(include.into, website);
    EXPECT_EQ(include.folder.key.rawValue(), ProjectKey(std::nullopt, "/src/api").rawValue());
    EXPECT_EQ(include.folder.name, "api");
    model->projects().projectSheet.set(std::nullopt);

    // The folders' groups come in with the sessions' own loading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::ranges::count(listLines(), std::string("web")) == 1; }, timeout))
        << ::testing::PrintToString(listLines());
    const auto lines = listLines();
    const int web = static_cast<int>(std::find(lines.begin(), lines.end(), "web") - lines.begin());
    const auto groupMenu = list().menuItems(web);
    item(groupMenu, "Make Project\u2026").action();
    ASSERT_TRUE(model->projects().projectSheet.get());
    EXPECT_TRUE(std::holds_alternative<ProjectSheet::Make>(model->projects().projectSheet.get()->kind));
    item(item(groupMenu, "Add Folder to Project").submenu, "Website").action();
    EXPECT_TRUE(std::holds_alternative<ProjectSheet::Include>(model->projects().projectSheet.get()->kind));
    model->projects().projectSheet.set(std::nullopt);

    // An archived project offers Unarchive, which takes it out of the archive as one undo step.
    store.updateUserProject(website, [&](UserProject& changed) { changed.archivedAt = at(300); });
    QCoro::waitFor(model->userProjects->reload());
    const auto archived = *model->userProjects->project(website);
    const auto archivedMenu = ProjectActions::items(sidebar->host(), archived);
    EXPECT_EQ(archivedMenu.front().title, "Rename\u2026") << "no new session in an archived project";
    item(archivedMenu, "Unarchive").action();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stored()->isArchived(); }, timeout));
    EXPECT_TRUE(QTest::qWaitFor([&] { return sidebar->undoStack().undoText() == "Unarchive Project"; }, timeout))
        << sidebar->undoStack().undoText().toStdString();

    // Archive: one undo step with its notice; undoing it brings the project back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->userProjects->project(website)->isArchived(); }, timeout));
    item(ProjectActions::items(sidebar->host(), *model->userProjects->project(website)), "Archive").action();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar->undoStack().undoText() == "Archive Project"; }, timeout));
    EXPECT_TRUE(stored()->isArchived());
    ASSERT_TRUE(model->projects().projectNotice.get());
    EXPECT_EQ(model->projects().projectNotice.get()->text, "Archived Website. Its folders add nothing until it is unarchived");
    sidebar->undoStack().undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stored()->isArchived(); }, timeout));

    // A project with folder rules lists them to stop adding from; folding is no undo step.
    store.updateUserProject(website, [&](UserProject& changed) {
        changed.folders.push_back(ProjectFolderRule{ProjectKey(std::nullopt, "/src/api"), std::nullopt, at(10)});
    });
    QCoro::waitFor(model->userProjects->reload());
    const auto ruled = ProjectActions::items(sidebar->host(), *model->userProjects->project(website));
    const auto& folders = item(ruled, "Folders").submenu;
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders.front().title, "Stop Adding from \u201Capi\u201D");
    EXPECT_EQ(folders.back().title, "Sessions already in Website stay in it.");
    folders.front().action();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar->undoStack().undoText() == "Remove Folder"; }, timeout));
    EXPECT_TRUE(stored()->folders.empty());
    EXPECT_EQ(model->projects().projectNotice.get()->text, "New sessions started in api no longer join Website. Those already in it stay");
    item(ruled, "Fold Older Sessions").action();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stored()->foldsOlderSessions; }, timeout));
    EXPECT_EQ(sidebar->undoStack().undoText(), "Remove Folder");
}

// A session dragged onto a project's line joins the project as one undo step; the whole
// selection goes when the dragged row is among several selected; a payload naming no session of
// this window (another program's, or no key at all) is refused and changes nothing.
TEST_F(WindowSidebar, SessionsDroppedOnAProjectJoinItAndForeignDropsAreRefused) {
    const auto website = makeProject("Website", {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().size() == 1; }, 5000));
    const auto members = [&] {
        std::set<std::string> keys;
        for (const auto& row : store.sessions(SessionFilter{})) {
            if (std::find(row.userProjects.begin(), row.userProjects.end(), website) != row.userProjects.end()) {
                keys.insert(row.key.identifier());
            }
        }
        return keys;
    };
    const auto dropOf = [&](const std::string& key) {
        std::unique_ptr<QMimeData> data(DraggedTab{key}.mimeData());
        QWidget* row = projects().entryWidget(0);
        QDragEnterEvent enter(row->rect().center(), Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(row, &enter);
        QDropEvent event(row->rect().center(), Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(row, &event);
        return enter.isAccepted() && event.isAccepted();
    };
    EXPECT_FALSE(dropOf("claude:not-in-this-window")) << "a key the window does not know";
    EXPECT_FALSE(dropOf("no key at all"));
    QMimeData plain;
    plain.setText(QString::fromStdString(claudeKey("fix-login").rawValue()));
    EXPECT_TRUE(projects().droppedSessions(0, &plain).empty()) << "only the program's own drag type";
    EXPECT_TRUE(members().empty());

    EXPECT_EQ(sidebar->host().sessionsForDrop(claudeKey("fix-login")).size(), 1u);
    EXPECT_EQ(projects().droppedSessions(0, std::unique_ptr<QMimeData>(DraggedTab{claudeKey("fix-login").rawValue()}.mimeData()).get()).size(), 1u);
    EXPECT_TRUE(dropOf(claudeKey("fix-login").rawValue()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return members() == std::set<std::string>{"fix-login"}; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar->undoStack().undoText() == "Add to Project"; }, 5000));

    model->windowSessions().listSelection.set({claudeKey("dark-mode"), claudeKey("api-docs")});
    EXPECT_EQ(projects().droppedSessions(0, std::unique_ptr<QMimeData>(DraggedTab{claudeKey("api-docs").rawValue()}.mimeData()).get()).size(),
              2u);
    const int steps = sidebar->undoStack().count();
    EXPECT_TRUE(dropOf(claudeKey("api-docs").rawValue()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar->undoStack().count() == steps + 1; }, 5000));
    EXPECT_EQ(members().size(), 3u);
    sidebar->undoStack().undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return members() == std::set<std::string>{"fix-login"}; }, 5000));
}

// A window whose welcome is still open, with the Earlier note not yet seen.
// A block folds its sessions not used lately under its own Earlier row; an Alt-click on one
// opens or closes every project's at once. Folding older sessions off, or nothing on one side,
// leaves the block unfolded.
TEST_F(WindowSidebar, AProjectsOlderSessionsFoldUnderEarlierAndAltClickActsOnEveryFold) {
    using Lines = std::vector<std::string>;
    foldTheFirstDay();
    const auto website = makeProject("Website", {"fix-login", "later-1"});
    const auto docs = makeProject("Docs", {"api-docs", "later-4"});
    const auto recent = makeProject("Recent", {"later-5"});
    model->projects().toggleExpansion(website);
    model->projects().toggleExpansion(docs);
    model->projects().toggleExpansion(recent);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return projectLines() ==
                   Lines{"Docs", "later-4 in new", "Earlier", "Recent", "later-5", "Website", "later-1 in new", "Earlier"};
        },
        5000))
        << ::testing::PrintToString(projectLines());
    EXPECT_EQ(projects().entryWidget(2)->toolTip().toStdString(), "1 session you haven\u2019t used in your last 7 working days");
    EXPECT_EQ(projects().entryWidget(5)->toolTip().toStdString(), "Website. Sessions are added by hand.");

    QTest::mouseClick(projects().entryWidget(2), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().size() == 9; }, 5000));
    EXPECT_EQ(projectLines()[3], "api-docs in api");
    EXPECT_EQ(model->projects().openProjectEarlier.get(), std::set<UserProjectID>{docs});
    saveGrab("sidebar-project-earlier-open.png");

    QTest::mouseClick(projects().entryWidget(8), Qt::LeftButton, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().size() == 10; }, 5000));
    EXPECT_EQ(model->projects().openProjectEarlier.get(), (std::set<UserProjectID>{docs, website})) << "only blocks with an Earlier fold";
    QTest::mouseClick(projects().entryWidget(2), Qt::LeftButton, Qt::AltModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().size() == 8; }, 5000));
    EXPECT_TRUE(model->projects().openProjectEarlier.get().empty());

    const auto split = [&](const UserProjectID& id) { return model->projects().sessions(*model->projects().projectSection(id)); };
    EXPECT_EQ(split(website).earlier.size(), 1u);
    EXPECT_TRUE(split(recent).earlier.empty());
    model->projects().setFoldsOlderSessions(false, website);
    ASSERT_TRUE(QTest::qWaitFor([&] { return split(website).earlier.empty(); }, 5000));
    EXPECT_EQ(split(website).current.size(), 2u);
    EXPECT_FALSE(model->projects().projectSection(UserProjectID{"none"}).has_value());
}

// A project's Earlier fold is drawn by the folder list's own Earlier row: the same chevron, title
// and ink at the block's inset, closed and open, with no count of its own (the count is in its help).
TEST_F(WindowSidebar, AProjectsEarlierRowIsTheFolderListsEarlierRow) {
    foldTheFirstDay();
    // A first-day session in the folder used later: its group folds it under Earlier.
    auto old = discovered("old-note", 2500);
    old.workingDirectory = "/src/new/";
    DiscoveryBatch batch;
    batch.sessions = {old};
    batch.chunks = {chunk(transcriptSource(old.id), {{old.key, {prompt(0, "An old prompt", at(2500))}}}, QueryChunk::Mode::replaceAll)};
    store.apply(batch, instanceOf(old.key), {{"/src/new", project("/src/new/")}}, std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->browser.rows().size() == 7; }, 5000));
    model->sessionList().settleTiers(Duration::zero());
    for (const auto& group : model->browser.groups()) {
        if (group.project && group.project->displayName() == "new") model->sessionList().setExpanded(true, group);
    }
    const auto listEarlier = [&]() -> int {
        for (int row = 0; row < list().model().rowCount(); ++row) {
            if (list().model().item(row)->kind == SessionListModel::Kind::earlier) return row;
        }
        return -1;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return listEarlier() >= 0; }, 5000)) << ::testing::PrintToString(listLines());
    const auto docs = makeProject("Docs", {"api-docs", "later-4"});
    model->projects().toggleExpansion(docs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return projectLines() == std::vector<std::string>{"Docs", "later-4 in new", "Earlier"}; }, 5000))
        << ::testing::PrintToString(projectLines());
    const int projectEarlier = 2;

    // The list's row stands 6 + 18 into the list, the block's 23 into its line; the block keeps 3
    // above and below its row.
    const auto rowOfList = [&] {
        QWidget* viewport = list().list().viewport();
        return viewport->grab(list().list().visualRect(list().model().index(listEarlier()))).toImage();
    };
    const auto rowOfBlock = [&] {
        QWidget* line = projects().entryWidget(projectEarlier);
        return line->grab(QRect(0, 3, line->width(), line->height() - 6)).toImage();
    };
    const auto compare = [&](const char* state) {
        QApplication::processEvents();
        const QImage inList = rowOfList(), inBlock = rowOfBlock();
        ASSERT_EQ(inList.height(), inBlock.height()) << state;
        const int width = std::min(inList.width() - 24, inBlock.width() - 23);
        ASSERT_GT(width, 100);
        const QImage fromList = inList.copy(24, 0, width, inList.height()).convertToFormat(QImage::Format_ARGB32);
        const QImage fromBlock = inBlock.copy(23, 0, width, inBlock.height()).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(fromList.pixel(fromList.width() - 1, 0), fromBlock.pixel(fromBlock.width() - 1, 0)) << "the grounds differ";
        int differing = 0;
        for (int y = 0; y < fromList.height(); ++y) {
            for (int x = 0; x < fromList.width(); ++x) differing += fromList.pixel(x, y) != fromBlock.pixel(x, y);
        }
        EXPECT_EQ(differing, 0) << state << ": the block's Earlier row is drawn unlike the list's";
    };
    compare("closed");
    EXPECT_EQ(projects().entryWidget(projectEarlier)->toolTip().toStdString(),
              "1 session you haven\u2019t used in your last 7 working days");
    saveGrab("sidebar-project-earlier-beside-the-list.png");

    QTest::mouseClick(projects().entryWidget(projectEarlier), Qt::LeftButton);
    QTest::mouseClick(list().list().viewport(), Qt::LeftButton, {}, list().list().visualRect(list().model().index(listEarlier())).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return projects().entries().size() == 4 && list().model().isEarlierOpen(listEarlier()); }, 5000));
    compare("open");
    saveGrab("sidebar-project-earlier-open-beside-the-list.png");
}

// An expanded project without listed sessions offers a new session in it, unless the filter hid
// them or it is archived.
TEST_F(WindowSidebar, AnEmptyProjectOffersANewSessionInItUnlessItsSessionsAreHidden) {
    const auto empty = makeProject("Empty", {});
    model->projects().toggleExpansion(empty);
    ASSERT_TRUE(QTest::qWaitFor([&] { return projectLines() == std::vector<std::string>{"Empty", "No sessions yet."}; }, 5000));
    auto* link = projects().entryWidget(1)->findChild<QPushButton*>("projectNewSession");
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->isVisibleTo(sidebar.get()));
    EXPECT_GT(link->x(), 36 + QFontMetrics(link->font()).horizontalAdvance("No sessions yet.")) << "after the line's text";
    saveGrab("sidebar-project-empty.png");
    QTest::mouseClick(link, Qt::LeftButton);
    EXPECT_TRUE(model->newSession().newSessionVisible.get());
    EXPECT_EQ(model->newSession().newSessionProject.get(), empty);
    model->newSession().newSessionVisible.set(false);

    // Hidden by the filter: its one archived session is not listed.
    store.setArchived(true, claudeKey("api-docs"));
    const auto hidden = makeProject("Hidden", {"api-docs"});
    model->projects().toggleExpansion(hidden);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return projectLines() == std::vector<std::string>{"Empty", "No sessions yet.", "Hidden", "No visible sessions."}; },
        5000))
        << ::testing::PrintToString(projectLines());
    EXPECT_FALSE(projects().entryWidget(3)->findChild<QPushButton*>("projectNewSession")->isVisibleTo(sidebar.get()));
}

// The note that the favourite folders became projects stands under the section's header while
// it is expanded; "Got it" puts it away.
TEST_F(WindowSidebar, TheFavouritesNoteShowsWithTheSectionUntilGotIt) {
    makeProject("Website", {"fix-login"});
    auto& note = projects().favoritesNote();
    EXPECT_FALSE(note.isVisibleTo(sidebar.get()));
    model->userProjects->fromFavorites.set(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return note.isVisibleTo(sidebar.get()); }, 5000));
    EXPECT_EQ(note.titleLabel().text().toStdString(), "Your favorite project is now a project");
    saveGrab("sidebar-favorites-note.png");
    model->userProjects->fromFavorites.set(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return note.titleLabel().text() == "Your favorite projects are now projects"; }, 5000));

    model->projects().isProjectsExpanded.set(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !note.isVisibleTo(sidebar.get()); }, 5000));
    model->projects().isProjectsExpanded.set(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return note.isVisibleTo(sidebar.get()); }, 5000));
    QTest::mouseClick(&note.gotIt(), Qt::LeftButton);
    EXPECT_FALSE(model->userProjects->fromFavorites.get().has_value());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !note.isVisibleTo(sidebar.get()); }, 5000));
}

TEST(ProjectRowHelp, NamesTheFoldersWhoseNewSessionsJoin) {
    const auto rule = [](const std::string& path, bool git) {
        return ProjectFolderRule{*ProjectKey::fromRawValue(path), git ? std::optional<std::string>("/src/app/.git") : std::nullopt,
                                 ProjectFolderRule::includesExisting};
    };
    struct Case {
        std::vector<ProjectFolderRule> rules;
        std::string help;
    };
    // The list is joined as the person's language joins it.
    const QLocale was;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    for (const auto& c : {Case{{}, "Notes. Sessions are added by hand."},
                          Case{{rule("/src/app", true)}, "Notes. Sessions started in app and its worktrees join it."},
                          Case{{rule("/src/app/", false), rule("/src/web", false)}, "Notes. Sessions started in app and web join it."},
                          Case{{rule("/", false)}, "Notes. Sessions started in / join it."}}) {
        SCOPED_TRACE(c.help);
        UserProject project{UserProjectID{"n"}, "Notes"};
        project.folders = c.rules;
        EXPECT_EQ(ProjectsSection::help(project).toStdString(), c.help);
    }
    QLocale::setDefault(was);
}

class WelcomingSidebar : public WindowSidebar {
protected:
    void SetUp() override {
        defaults->set(WelcomeState::finishedKey, false);
        WindowSidebar::SetUp();
    }
};

TEST_F(WelcomingSidebar, TheWelcomeNoteTakesTheEarlierNotesPlaceUntilGotIt) {
    auto& welcomeNote = list().welcomeListNote();
    auto& earlierNote = list().earlierNote();
    ASSERT_TRUE(QTest::qWaitFor([&] { return welcomeNote.isVisibleTo(sidebar.get()); }, 5000));
    EXPECT_EQ(welcomeNote.countLabel().text().toStdString(),
              "3 Claude Code sessions, read where they're saved. Nothing was copied, changed or started.");
    EXPECT_FALSE(welcomeNote.earlierLabel().isVisibleTo(sidebar.get())) << "nothing folds yet";

    foldTheFirstDay();
    ASSERT_TRUE(QTest::qWaitFor([&] { return welcomeNote.earlierLabel().isVisibleTo(sidebar.get()); }, 5000));
    EXPECT_FALSE(earlierNote.isVisibleTo(sidebar.get())) << "one note at a time, the welcome's first";
    EXPECT_TRUE(welcomeNote.isVisibleTo(sidebar.get()));
    QApplication::processEvents();
    sidebar->grab().save(
        QString::fromStdString((std::filesystem::path(::testing::TempDir()) / "sidebar-welcome-note.png").string()));

    QTest::mouseClick(&welcomeNote.gotIt(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return earlierNote.isVisibleTo(sidebar.get()); }, 5000));
    EXPECT_FALSE(welcomeNote.isVisibleTo(sidebar.get()));
    EXPECT_EQ(defaults->boolean(WelcomeState::listNoteDismissedKey), std::optional<bool>(true));
}

// With sessions listed, a window's list is drawn first: the welcome pane beside it and the
// list's first tiers wait for that drawing, then come as they would have. The pane is built
// again only when something it shows changes, not with every list.
TEST_F(WelcomingSidebar, ThePaneAndTheFirstTiersWaitForTheListsFirstDrawing) {
    AppModel::Services services{shared, runner, wallClock, timers, appmodel::secondWindow(), openSessions, nullptr, machines};
    services.welcome = std::make_shared<WelcomeState>(defaults);
    services.indexStatus = index;
    auto second = AppModel::make(std::move(services));
    // Made but not shown: its list has not drawn anything.
    SessionSidebar secondSidebar(second);
    secondSidebar.resize(320, 480);
    WelcomeView pane(second->welcomeHost(), false);
    pane.resize(760, 640);
    pane.show();
    const auto title = [&]() -> QLabel* {
        for (auto* label : pane.findChildren<QLabel*>("welcomeTitle")) {
            if (label->isVisibleTo(&pane)) return label;
        }
        return nullptr;
    };
    second->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->browser.rows().size() == 3 && second->welcome().isWelcomeDue(); }, 10000));
    // The activity read the rows set off has answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return background::pool().activeThreadCount() == 0; }, 10000));
    QApplication::processEvents();
    const QString found = QStringLiteral("Your sessions are already here");
    // What the pane showed before the rows came (the welcome was decided first) may stay.
    EXPECT_TRUE(title() == nullptr || title()->text() != found) << "what was found waits for the list to be drawn";
    EXPECT_FALSE(second->sessionList().settledTiers.get()) << "the first drawing lays the rows out once";

    secondSidebar.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->sessionList().settledTiers.get().has_value(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return title() != nullptr && title()->text() == found; }, 5000));
    QLabel* built = title();

    store.setUserName("Docs pass", claudeKey("api-docs"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& rows = second->browser.rows();
            return std::any_of(rows.begin(), rows.end(), [](const SessionSummary& row) { return row.displayName == "Docs pass"; });
        },
        5000));
    QApplication::processEvents();
    EXPECT_EQ(title(), built) << "a list that changes nothing the pane shows leaves it as it is";

    second->registryView()->stop();
}

}  // namespace
}  // namespace kestrow::testing
