#include "KestrowUI/Sessions/SessionListView.h"
#include "KestrowUI/Sessions/FailureBanner.h"
#include "KestrowUI/Machines/MachineIcon.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Sessions/CopyingLines.h"
#include "KestrowUI/Base/ElidedLabel.h"
#include "KestrowUI/Base/InBackground.h"

#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/OpenSessionsSection.h"
#include "KestrowUI/Sessions/SessionListTunables.h"
#include "KestrowUI/Sessions/SessionRowDelegate.h"
#include "KestrowUI/Sessions/SessionRowView.h"
#include "KestrowUI/Window/RootViewHost.h"
#include "tests/KestrowCore/Store/StoreWorld.h"
#include "tests/KestrowUI/Sessions/QuickClicks.h"
#include "tests/KestrowUI/Sessions/RecordingHost.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QProgressBar>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QThreadPool>
#include <QUndoStack>

#include <filesystem>
#include <functional>

namespace kestrow::testing {
namespace {

// The sidebar over a real store holding a small fixture of sessions in three folders, one of
// them a worktree of another.
class Sidebar : public StoreWorld {
protected:
    std::shared_ptr<SessionStore> shared{std::shared_ptr<SessionStore>(), &store};
    std::shared_ptr<ManualAwaitableClock> timers = std::make_shared<ManualAwaitableClock>();
    RecordingHost host;
    QUndoStack undo;
    std::optional<KestrowError> reported;
    GroupArchiver archiver{{shared, timers, [this](const SessionKey& key) { return host.running.contains(key); },
                            [this](const KestrowError& error) { reported = error; }},
                           &undo};
    SessionBrowserModel browser{shared, {}, false, timers};
    // The application's open list, for the tests that give the host one: it outlives the view,
    // which lets go of its pointer hold on it as it goes.
    OpenSessions open;
    std::unique_ptr<SessionListView> view;

    static ProjectRef repository(const std::string& path) {
        ProjectRef ref = project(path);
        ref.repositoryRoot = path;
        ref.gitDirectory = path + "/.git";
        ref.commonGitDirectory = path + "/.git";
        return ref;
    }

    void SetUp() override {
        const auto web = repository("/src/web");
        auto feature = repository("/src/web-feature");
        feature.gitDirectory = "/src/web/.git/worktrees/web-feature";
        feature.commonGitDirectory = "/src/web/.git";
        struct Fixture {
            const char* id;
            double at;
            ProjectRef project;
            const char* prompt;
        };
        const Fixture fixtures[] = {
            {"fix-login", 3000, web, "Fix the login redirect loop"},
            {"dark-mode", 2000, web, "Add a dark mode toggle to settings"},
            {"flag-rollout", 2500, feature, "Roll the new flag out to 10 percent"},
            {"api-docs", 1000, project("/src/api"), "Write the API reference for /v2/orders"},
            {"migrate", 500, project("/src/api"), "Migrate the orders table"},
        };
        for (const auto& f : fixtures) {
            auto session = discovered(f.id, f.at);
            session.title = f.prompt;
            add(session, {f.prompt}, {{session.workingDirectory->string(), f.project}});
        }
        execute("INSERT INTO session_user (session_key, pinned) VALUES (?, 1)", {claudeKey("fix-login").rawValue()});
        execute("INSERT INTO session_user (session_key, archived) VALUES (?, 0)", {claudeKey("migrate").rawValue()});
        host.onArchive = [this](const std::vector<SessionSummary>& sessions, const std::optional<std::string>& group) {
            GroupArchive change;
            for (const auto& s : sessions) change.keys.push_back(s.key);
            change.groupName = group;
            archiver.apply(change);
        };
        browser.start();
        view = std::make_unique<SessionListView>(host, browser, archiver, &undo);
        view->resize(320, 520);
        view->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().rowCount() == 8; }, 10000));
        QApplication::processEvents();
    }

    void TearDown() override {
        view.reset();
        browser.stop();
        // Reads still running in the background use the store, which goes with this fixture.
        EXPECT_TRUE(QTest::qWaitFor([] { return background::pool().activeThreadCount() == 0; }, 10000));
        QApplication::processEvents();
    }

    std::vector<std::string> drawn() const {
        std::vector<std::string> rows;
        for (int row = 0; row < view->model().rowCount(); ++row) {
            if (const auto* session = view->model().sessionAt(row)) {
                rows.push_back("  " + session->key.identifier());
            } else if (view->model().item(row)->kind == SessionListModel::Kind::earlier) {
                rows.push_back("Earlier");
            } else {
                rows.push_back(view->model().groupAt(row)->displayName());
            }
        }
        return rows;
    }

    QPoint centreOf(int row) const { return view->list().visualRect(view->model().index(row)).center(); }
};

TEST_F(Sidebar, GroupsWorktreesAndRowsAreDrawnAndGrabbed) {
    EXPECT_EQ(drawn(), (std::vector<std::string>{"web", "  fix-login", "  dark-mode", "web-feature", "  flag-rollout", "api",
                                                 "  api-docs", "  migrate"}));
    const auto pinned = view->model().sessionRow(1);
    EXPECT_EQ(pinned.badges, (std::vector<std::string>{"Pinned"}));
    EXPECT_EQ(view->model().data(view->model().index(0), Qt::ToolTipRole).toString(), "/src/web");
    testing::saveGrab(*view, "sidebar-folders.png");
}

// The note of an index held back by a full disk is a sentence wider than the sidebar: it is laid
// out whole on as many lines as it needs, never cut at the sidebar's edge.
// The last open session's row goes while the pointer rests on it (its ■ or ✕ was pressed): the
// list hides the emptied section, Qt tells the row the pointer left it, and the row's leave
// redraws the section, which takes that row away. It is deleted after its event, not inside it
// (under the sanitizers a row deleted inside its own leave is read after it was freed), and the
// list shows Recent Folders alone.
TEST_F(Sidebar, TheLastOpenRowGoesFromUnderThePointerAndTheListShowsRecentFolders) {
    host.open = &open;
    view = std::make_unique<SessionListView>(host, browser, archiver, &undo);
    view->resize(320, 520);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    SessionSummary session{claudeKey("fix-login")};
    session.displayName = "Fix the login redirect loop";
    open.sessions.set({session});
    auto* section = view->findChild<OpenSessionsSection*>();
    ASSERT_TRUE(section);
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->isVisible() && section->rowWidget(0) && section->rowWidget(0)->isVisible(); }, 5000));
    QWidget* row = section->rowWidget(0);
    QTest::mouseMove(view->windowHandle(), row->mapTo(view.get(), row->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->rows().front().trailing == OpenSessionRow::Trailing::closeButton; }, 5000))
        << "the pointer is not on the row";
    // The rows followed a change of their own since the list last drew (as a window's rows do
    // its sessions' activity), so the list hides the section before the section draws again.
    host.openRowFade.set(1);
    QApplication::processEvents();

    open.sessions.set({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section->isVisible(); }, 5000));
    QApplication::processEvents();
    EXPECT_EQ(section->rowWidget(0), nullptr);
    EXPECT_TRUE(view->list().isVisible());
    const auto buttons = view->findChildren<QToolButton*>();
    EXPECT_TRUE(std::any_of(buttons.begin(), buttons.end(), [](const QToolButton* button) {
        return button->isVisible() && button->text().endsWith("Recent Folders");
    }));
    testing::saveGrab(*view, "sidebar-last-open-row-gone.png");
}

TEST_F(Sidebar, AHeldBackIndexNoteIsLaidOutWholeInTheNarrowSidebar) {
    host.notes = {"Indexing is held back: the disk is full. New sessions and prompts are listed once a pass can "
                  "write again."};
    view = std::make_unique<SessionListView>(host, browser, archiver, &undo);
    view->resize(320, 520);
    view->show();
    QLabel* note = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (label->isVisible() && label->text().contains("Indexing is held back")) note = label;
        }
        return note != nullptr;
    }, 10000));
    QApplication::processEvents();
    EXPECT_LE(note->minimumSizeHint().width(), view->width()) << "the note asks for more than the sidebar's width";
    EXPECT_LE(note->geometry().right(), view->width());
    EXPECT_GE(note->height(), note->heightForWidth(note->width())) << "the note's lines do not all fit";
    testing::saveGrab(*view, "sidebar-held-back-note.png");
}

// Each computer being copied has a line of its own: a spinner, the computer's icon at size 10 in
// its badge's look, then the sentence; a computer without a badge gets no icon.
TEST_F(Sidebar, EachComputerBeingCopiedHasASpinnerItsIconAndItsSentence) {
    const MachineID box = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    const MachineBadge badge{box, "build-box", "server.rack", MachineBadge::Look::plain, "build-box"};
    host.copies = {{"Copying build-box's sessions\u2026 3 of 12", badge}, {"Copying studio's sessions\u2026", std::nullopt}};
    view = std::make_unique<SessionListView>(host, browser, archiver, &undo);
    view->resize(320, 520);
    view->show();
    CopyingLines& lines = view->copyingLines();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.isVisible() && lines.rows().size() == 2; }, 10000));
    QApplication::processEvents();
    const auto& first = lines.rows()[0];
    EXPECT_TRUE(first.spinner->isVisible());
    ASSERT_TRUE(first.icon->isVisible());
    EXPECT_EQ(first.icon->badge(), badge);
    EXPECT_EQ(first.icon->pixmap().toImage(),
              MachineSymbols::badgePixmap(badge, CopyingLines::iconSize, first.icon->palette().color(QPalette::PlaceholderText),
                                          first.icon->devicePixelRatioF()).toImage());
    EXPECT_TRUE(first.icon->toolTip().isEmpty()) << "the line names the computer; its icon has no help of its own";
    EXPECT_LT(first.spinner->geometry().right(), first.icon->geometry().left());
    EXPECT_LT(first.icon->geometry().right(), first.line->geometry().left());
    EXPECT_EQ(first.line->fullText(), "Copying build-box's sessions\u2026 3 of 12");
    EXPECT_EQ(first.row->accessibleName(), first.line->fullText());
    // One element to accessibility with one name, its spinner, icon and text not read apart.
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(first.row);
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->text(QAccessible::Name), first.line->fullText());
    EXPECT_EQ(spoken->childCount(), 0);
    EXPECT_FALSE(first.line->text().startsWith(QChar(0x21BB)));
    EXPECT_FALSE(lines.rows()[1].icon->isVisible()) << "no badge, no icon";
    testing::saveGrab(*view, "sidebar-copying-lines.png");

    // Down to the narrowest sidebar the cut line shows one ellipsis, also where it meets the
    // sentence's own.
    for (int width = 320; width >= static_cast<int>(RootViewHost::narrowestSidebar); width -= 4) {
        view->resize(width, 520);
        QApplication::processEvents();
        SCOPED_TRACE(width);
        EXPECT_FALSE(first.line->text().contains(QStringLiteral("\u2026\u2026"))) << first.line->text().toStdString();
    }
    EXPECT_NE(first.line->text(), first.line->fullText()) << "the narrowest sidebar cuts the line";
    // Wherever the cut falls, also just before the sentence's own ellipsis.
    ElidedLabel line(nullptr, Qt::ElideMiddle);
    line.setFont(first.line->font());
    line.setFullText(QStringLiteral("Copying walbox's sessions\u2026 33 of 267"));
    for (int width = 40; width <= line.sizeHint().width(); ++width) {
        line.resize(width, line.sizeHint().height());
        EXPECT_FALSE(line.text().contains(QStringLiteral("\u2026\u2026"))) << width << ": " << line.text().toStdString();
    }
    testing::saveGrab(*view, "sidebar-copying-lines-narrowest.png");

    host.copies.clear();
    view = std::make_unique<SessionListView>(host, browser, archiver, &undo);
    view->show();
    QApplication::processEvents();
    EXPECT_FALSE(view->copyingLines().isVisible());
}

// The lines under the header write in the session rows' caption font, weight included: under a
// desktop font of medium weight they do not fall back to regular beside the rows.
TEST_F(Sidebar, TheHeaderLinesWriteInTheRowsCaptionFontUnderADesktopFontOfAnyWeight) {
    const QFont before = QApplication::font();
    QFont medium = before;
    medium.setWeight(QFont::Medium);
    QApplication::setFont(medium);
    host.copies = {{"Copying build-box's sessions\u2026", std::nullopt}};
    host.notes = {"Indexing is held back: the disk is full."};
    view = std::make_unique<SessionListView>(host, browser, archiver, &undo);
    const QFont caption = SessionRowView::captionFont(view->font());
    EXPECT_EQ(caption.weight(), QFont::Medium);
    EXPECT_EQ(view->copyingLines().font().toString(), caption.toString());
    auto* notes = view->findChild<QLabel*>("headerNotes");
    EXPECT_EQ(notes ? notes->font().toString() : QString(), caption.toString());
    view.reset();
    QApplication::setFont(before);
}

TEST_F(Sidebar, PlainClicksRevealModifiedClicksOnlySelectAndDoubleClicksOpen) {
    QTest::mouseClick(view->list().viewport(), Qt::LeftButton, {}, centreOf(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.reveals.size() == 1; }, 5000));
    EXPECT_EQ(host.reveals[0], "dark-mode");
    EXPECT_EQ(host.selection, (std::set<SessionKey>{claudeKey("dark-mode")}));
    QTest::mouseClick(view->list().viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(4));
    QTest::qWait(20);
    EXPECT_EQ(host.reveals.size(), 1u);
    EXPECT_EQ(host.selection.size(), 2u);
    QTest::mouseDClick(view->list().viewport(), Qt::LeftButton, {}, centreOf(6));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.opens.size() == 1; }, 5000));
    EXPECT_EQ(host.opens[0], "api-docs");
    // A third quick press does nothing, though the rows moved under the pointer after the double
    // click: it neither reveals nor selects the row now there.
    host.reveals.clear();
    host.opens.clear();
    const QPoint onDarkMode = centreOf(2);
    QuickClicks clicks(view->list().viewport(), onDarkMode);
    clicks.press(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.opens.size() == 1; }, 5000));
    auto shifted = view->model().groups();
    ProjectGroup above{*ProjectKey::fromRawValue("/src/above/"), project("/src/above/"), {}, std::nullopt};
    for (const char* id : {"newcomer", "later-newcomer"}) {
        SessionSummary newcomer{claudeKey(id)};
        newcomer.displayName = id;
        above.sessions.push_back(newcomer);
    }
    shifted.insert(shifted.begin(), above);
    view->model().setGroups(shifted);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().sessionAt(view->list().indexAt(onDarkMode).row()) &&
                                             view->model().sessionAt(view->list().indexAt(onDarkMode).row())->key ==
                                                 claudeKey("later-newcomer"); },
                                5000));
    clicks.press();
    QTest::qWait(20);
    EXPECT_EQ(host.reveals, (std::vector<std::string>{"dark-mode"}));
    EXPECT_EQ(host.opens, (std::vector<std::string>{"dark-mode"}));
    EXPECT_EQ(host.selection, (std::set<SessionKey>{claudeKey("dark-mode")}));
    view->model().setGroups(browser.sharedGroups());
    // A click on a header folds the group.
    QTest::mouseClick(view->list().viewport(), Qt::LeftButton, {}, centreOf(3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().rowCount() == 7; }, 5000));
}

// The window moves the selection to a session it opens (a resume from the switcher) before the
// list draws again; when the rows then change under the row the list still shows selected, that
// row is no choice of the person's: taken for one, it brought the old session back to the front.
TEST_F(Sidebar, RowsChangingUnderAnOldSelectionLeaveTheWindowsSelection) {
    const std::function<void()> changes[] = {
        [this] {  // a newer session above moves the selected row down
            auto newer = discovered("newer", 4000);
            newer.title = "A newer session";
            add(newer, {"A newer session"}, {{newer.workingDirectory->string(), project("/src/newer")}});
        },
        [this] {  // the selected row goes
            execute("INSERT OR REPLACE INTO session_user (session_key, archived) VALUES (?, 1)", {claudeKey("dark-mode").rawValue()});
        },
    };
    for (std::size_t change = 0; change < std::size(changes); ++change) {
        SCOPED_TRACE(change);
        const auto before = drawn();
        const auto row = view->model().rowOf(claudeKey("dark-mode"));
        ASSERT_TRUE(row);
        QTest::mouseClick(view->list().viewport(), Qt::LeftButton, {}, centreOf(*row));
        ASSERT_TRUE(QTest::qWaitFor([&] { return host.selection == std::set<SessionKey>{claudeKey("dark-mode")}; }, 5000));
        host.selection = {claudeKey("api-docs")};
        changes[change]();
        ASSERT_TRUE(QTest::qWaitFor([&] { return drawn() != before; }, 10000));
        QApplication::processEvents();
        EXPECT_EQ(host.selection, (std::set<SessionKey>{claudeKey("api-docs")}));
        const auto selected = view->list().selectionModel()->selectedIndexes();
        ASSERT_EQ(selected.size(), 1);
        EXPECT_EQ(view->model().sessionAt(selected.front().row())->key, claudeKey("api-docs"));
    }
}

TEST_F(Sidebar, SessionsNotUsedLatelyFoldUnderEarlierWhichOpensAloneOrWithAlt) {
    host.earlier = {claudeKey("dark-mode"), claudeKey("migrate")};
    host.runner = true;
    host.running = {claudeKey("migrate")};
    view->model().setGroups(view->model().groups());  // the tiers are read with the rows
    EXPECT_EQ(drawn(), (std::vector<std::string>{"web", "  fix-login", "Earlier", "web-feature", "  flag-rollout", "api",
                                                 "  api-docs", "Earlier"}));
    const int webEarlier = 2, apiEarlier = 7;
    EXPECT_EQ(view->model().data(view->model().index(webEarlier), Qt::ToolTipRole).toString().toStdString(),
              "1 session you haven\u2019t used in your last 7 working days");
    EXPECT_FALSE(view->model().earlierMark(webEarlier).has_value());
    EXPECT_TRUE(view->model().earlierMark(apiEarlier).has_value()) << "a closed fold shows the live session it hides";
    EXPECT_TRUE(view->model().data(view->model().index(apiEarlier), Qt::AccessibleDescriptionRole).toString().endsWith("collapsed"));

    QTest::mouseClick(view->list().viewport(), Qt::LeftButton, {}, centreOf(webEarlier));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().rowCount() == 9; }, 5000));
    EXPECT_EQ(drawn()[3], "  dark-mode");
    EXPECT_TRUE(host.reveals.empty()) << "a fold row is no session";
    EXPECT_FALSE(view->model().earlierMark(webEarlier).has_value());

    QTest::mouseClick(view->list().viewport(), Qt::LeftButton, Qt::AltModifier, centreOf(8));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.everyEarlier.size() == 1; }, 5000));
    EXPECT_TRUE(host.everyEarlier[0]) << "Alt opens every group's fold";
    QTest::qWait(50);  // the list lays its rows out in batches
    testing::saveGrab(*view, "sidebar-earlier.png");
}

TEST_F(Sidebar, ArrowsCrossGroupsOpeningCollapsedOnesAndReturnOpens) {
    view->model().setExpanded(view->model().groups()[1].id, false);  // web-feature
    view->list().setFocus();
    view->list().setCurrentIndex(view->model().index(2));  // dark-mode, the last of web
    ASSERT_EQ(host.selection.size(), 1u);
    QTest::keyClick(&view->list(), Qt::Key_Down);
    EXPECT_EQ(view->model().sessionAt(view->list().currentIndex().row())->key.identifier(), "flag-rollout");
    EXPECT_FALSE(view->model().isCollapsed(view->model().groups()[1].id));
    QTest::keyClick(&view->list(), Qt::Key_Down);
    EXPECT_EQ(view->model().sessionAt(view->list().currentIndex().row())->key.identifier(), "api-docs");
    QTest::keyClick(&view->list(), Qt::Key_Up);
    EXPECT_EQ(view->model().sessionAt(view->list().currentIndex().row())->key.identifier(), "flag-rollout");
    QTest::keyClick(&view->list(), Qt::Key_Return);
    EXPECT_EQ(host.opens, (std::vector<std::string>{"flag-rollout"}));

    // Two selected: arrows move within the list as usual and never jump groups.
    host.selection = {claudeKey("fix-login"), claudeKey("dark-mode")};
    EXPECT_EQ(view->model().stepAcrossGroups(0, -1), std::nullopt);
}

// Up and Down go to the row drawn above or below: past a closed Earlier fold, into a collapsed
// neighbour (which opens) and across the Earlier Folders row only while it is open; never to a
// group the list draws elsewhere.
TEST_F(Sidebar, ArrowsFollowTheDrawnRowsThroughFoldsAndEarlierFolders) {
    auto& model = view->model();
    // web, then its worktree web-feature, then api.
    const std::vector<ProjectKey> groups{model.groups()[0].id, model.groups()[1].id, model.groups()[2].id};
    struct Case {
        const char* what;
        std::vector<const char*> earlier;
        bool foldersOpen;
        std::set<int> openEarlier, collapsed;
        const char* from;
        Qt::Key key;
        const char* lands;
    };
    const std::vector<Case> cases{
        {"Down past a closed Earlier fold into the collapsed group below, which opens", {"dark-mode"}, false, {}, {1},
         "fix-login", Qt::Key_Down, "flag-rollout"},
        {"Up into a collapsed group lands on its last drawn row, not a folded one", {"dark-mode"}, false, {}, {0},
         "flag-rollout", Qt::Key_Up, "fix-login"},
        {"Down inside an open Earlier fold steps over its row", {"dark-mode"}, false, {0}, {}, "fix-login", Qt::Key_Down,
         "dark-mode"},
        {"Up from the top recent group never reaches a folder under Earlier Folders", {"fix-login", "dark-mode"}, true, {},
         {}, "flag-rollout", Qt::Key_Up, "flag-rollout"},
        {"Down across the open Earlier Folders row opens the collapsed folder under it", {"fix-login", "dark-mode"}, true, {},
         {0}, "migrate", Qt::Key_Down, "fix-login"},
        {"Up from under Earlier Folders comes back to the recent folders", {"fix-login", "dark-mode"}, true, {}, {},
         "fix-login", Qt::Key_Up, "migrate"},
        {"Down from the last recent row stays while Earlier Folders is closed", {"fix-login", "dark-mode"}, false, {}, {0},
         "migrate", Qt::Key_Down, "migrate"},
    };
    view->list().setFocus();
    for (const auto& each : cases) {
        host.earlier.clear();
        for (const char* id : each.earlier) host.earlier.insert(claudeKey(id));
        host.earlierFoldersOpen = each.foldersOpen;
        host.openEarlier.clear();
        for (int g : each.openEarlier) host.openEarlier.insert(groups[static_cast<std::size_t>(g)]);
        model.setGroups(model.groups());  // the tiers are read with the rows
        for (int g = 0; g < 3; ++g) model.setExpanded(groups[static_cast<std::size_t>(g)], !each.collapsed.contains(g));
        view->list().setCurrentIndex(model.index(*model.rowOf(claudeKey(each.from))));
        ASSERT_EQ(host.selection, (std::set<SessionKey>{claudeKey(each.from)})) << each.what;
        QTest::keyClick(&view->list(), each.key);
        const auto* current = model.sessionAt(view->list().currentIndex().row());
        ASSERT_TRUE(current) << each.what;
        EXPECT_EQ(current->key.identifier(), each.lands) << each.what;
        EXPECT_EQ(host.selection, (std::set<SessionKey>{claudeKey(each.lands)})) << each.what;
        if (std::string(each.what).starts_with("Down across the open Earlier Folders")) {
            QTest::qWait(50);  // the list lays its rows out in batches
            testing::saveGrab(*view, "sidebar-keys-earlier-folders.png");
        }
    }
}

// Headers and fold rows take no part in the selection: Shift and an arrow extend it to the next
// session over a header, and a click on a header folds the group and leaves the selection be; so
// does a right-click on a row.
TEST_F(Sidebar, HeadersTakeNoPartInTheSelection) {
    auto& model = view->model();
    const auto selected = [&](std::initializer_list<const char*> ids) {
        std::set<SessionKey> keys;
        for (const char* id : ids) keys.insert(claudeKey(id));
        return keys;
    };
    view->list().setFocus();
    view->list().setCurrentIndex(model.index(*model.rowOf(claudeKey("dark-mode"))));
    QTest::keyClick(&view->list(), Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(host.selection, selected({"dark-mode", "flag-rollout"})) << "over the worktree's header";
    QTest::keyClick(&view->list(), Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(host.selection, selected({"dark-mode"}));

    // A right-click opens a row's menu and leaves the selection be.
    QTest::mouseClick(view->list().viewport(), Qt::RightButton, {}, centreOf(1));
    QTest::qWait(20);
    EXPECT_EQ(host.selection, selected({"dark-mode"}));
    EXPECT_TRUE(host.reveals.empty());

    QTest::mouseClick(view->list().viewport(), Qt::LeftButton, {}, centreOf(5));  // api's header
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 6; }, 5000));
    EXPECT_EQ(host.selection, selected({"dark-mode"}));
    EXPECT_EQ(model.sessionAt(view->list().currentIndex().row())->key, claudeKey("dark-mode"));
}

TEST_F(Sidebar, AGroupArchiveShowsTheUndoBarAndUndoRestoresOnlyWhatWasWritten) {
    host.runner = true;
    host.running.insert(claudeKey("fix-login"));
    const auto items = view->menuItems(0);  // the web group's header
    ASSERT_FALSE(items.empty());
    const auto archive = std::find_if(items.begin(), items.end(), [](const MenuItem& i) { return i.title == "Archive 1 Session"; });
    ASSERT_NE(archive, items.end());
    archive->action();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->undoBar().isVisible(); }, 10000));
    EXPECT_EQ(view->undoMessage().text(), "Archived 1 session in web");
    EXPECT_EQ(undo.count(), 1);
    EXPECT_TRUE(store.session(claudeKey("dark-mode"))->isArchived);
    EXPECT_FALSE(store.session(claudeKey("fix-login"))->isArchived) << "a running session stays";
    testing::saveGrab(*view, "sidebar-undo-bar.png");

    // Redo after undo must leave out a session that has started running meanwhile.
    undo.undo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.session(claudeKey("dark-mode"))->isArchived; }, 10000));
    host.running.insert(claudeKey("dark-mode"));
    undo.redo();
    QTest::qWait(50);
    EXPECT_FALSE(store.session(claudeKey("dark-mode"))->isArchived);
    host.running.erase(claudeKey("dark-mode"));

    // The bar's button reverses the record shown, as a change of its own.
    archiver.apply(GroupArchive{{claudeKey("api-docs")}, true, std::nullopt, "Write the API reference"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->undoMessage().text() == "Archived \u201CWrite the API reference\u201D"; }, 10000));
    QTest::mouseClick(&view->undoButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->undoMessage().text() == "Restored \u201CWrite the API reference\u201D"; }, 10000));
    EXPECT_FALSE(store.session(claudeKey("api-docs"))->isArchived);

    // The bar goes after its lifetime.
    ASSERT_TRUE(timers->waitForSleepers(1));
    timers->advance(SessionListTunables::undoBarLifetime);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->undoBar().isVisible(); }, 10000));
}

// A prompt line shows outside text whole and in its order: a NUL does not end it and a
// bidirectional override does not turn it around. Each prompt is drawn as the text it shows is
// drawn plainly, in a row of the same title beside it.
TEST_F(Sidebar, APromptLineShowsItsTextWholeAndInItsOrder) {
    const std::pair<std::string, std::string> prompts[] = {
        {std::string("nul \0 char", 10), "nul   char"},
        {"prompt \u202E tail", "prompt  tail"},
    };
    double at = 4000;
    for (const auto& [outside, plain] : prompts) {
        for (const std::string& prompt : {outside, plain}) {
            auto session = discovered("prompt-" + std::to_string(static_cast<int>(at)), at);
            session.title = "Same title";
            add(session, {prompt}, {{session.workingDirectory->string(), project("/src/prompts")}});
            at += 1;
        }
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model().rowCount() == 8 + 1 + 4; }, 10000));
    view->resize(320, 900);
    QApplication::processEvents();
    const auto detailLine = [&](int number) {
        const std::string id = "prompt-" + std::to_string(4000 + number);
        for (int row = 0; row < view->model().rowCount(); ++row) {
            const auto* session = view->model().sessionAt(row);
            if (!session || session->key.identifier() != id) continue;
            QRect rect = view->list().visualRect(view->model().index(row));
            rect.setTop(rect.top() + rect.height() / 2);
            rect.setLeft(rect.left() + 40);
            return view->list().viewport()->grab(rect).toImage();
        }
        ADD_FAILURE() << "no row " << id;
        return QImage();
    };
    EXPECT_EQ(detailLine(0), detailLine(1)) << "the text after a NUL is lost";
    EXPECT_EQ(detailLine(2), detailLine(3)) << "an override turns the prompt around";
    testing::saveGrab(*view, "sidebar-prompts-from-outside.png");
}

TEST_F(Sidebar, AFailedArchiveRegistersNoUndoAndShowsNoBar) {
    execute("ALTER TABLE session_user RENAME TO session_user_away");
    archiver.apply(GroupArchive{{claudeKey("api-docs")}, true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return reported.has_value(); }, 10000));
    EXPECT_EQ(undo.count(), 0);
    EXPECT_FALSE(archiver.reversible.get());
    execute("ALTER TABLE session_user_away RENAME TO session_user");
}

TEST_F(Sidebar, TheFailureBannerStandsWhileTheObservationFails) {
    EXPECT_FALSE(view->failureBanner().isVisible());
    execute("ALTER TABLE session_user RENAME TO session_user_away");
    execute("UPDATE sessions SET cwd = cwd");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->failureBanner().isVisible(); }, 10000));
    EXPECT_EQ(view->model().rowCount(), 8) << "the last rows stay";
    ASSERT_TRUE(browser.failure());
    EXPECT_EQ(view->failureBanner().message()->text().toStdString(), browser.failure()->message());
    // Its suggestion wraps whole in the sidebar's width.
    QLabel* suggestion = view->failureBanner().suggestion();
    EXPECT_TRUE(QTest::qWaitFor([&] { return suggestion->height() >= suggestion->heightForWidth(suggestion->width()); }, 2000))
        << suggestion->height() << " for " << suggestion->heightForWidth(suggestion->width()) << ": " << suggestion->text().toStdString();
    testing::saveGrab(*view, "sidebar-failure.png");
    execute("ALTER TABLE session_user_away RENAME TO session_user");
    ASSERT_TRUE(timers->waitForSleepers(1));
    timers->advance(SessionListTunables::retryFirst);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->failureBanner().isVisible(); }, 10000));
}

// Every list tells its host once it has drawn the store's first list; one whose browser times
// the launch notes the usable window too.
TEST_F(Sidebar, TheLaunchIsUsableOnceTheStoresFirstListIsDrawnRowsOrEmpty) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.listsDrawn == 1; }, 10000)) << "the sidebar's own list, which times nothing";
    int noted = 0;
    SessionListView::launchDrawn() = [&] { ++noted; };
    struct Case {
        const char* name;
        SessionFilter filter;
        bool listsRows;
    };
    SessionFilter nowhere;
    nowhere.project = ProjectKey(std::nullopt, "/nowhere/");
    const std::vector<Case> cases{{"the rows", {}, true}, {"the empty state", nowhere, false}};
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        noted = 0;
        SessionBrowserModel timed{shared, item.filter, true, timers};
        SessionListView launching(host, timed, archiver, &undo);
        launching.resize(320, 520);
        launching.show();
        // Drawn before the store has listed anything: the window is not usable yet.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&launching));
        QApplication::processEvents();
        EXPECT_EQ(noted, 0);
        const int told = host.listsDrawn;
        timed.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return noted > 0; }, 10000));
        EXPECT_EQ(host.listsDrawn, told + 1);
        EXPECT_EQ(launching.list().isVisible(), item.listsRows);
        EXPECT_EQ(launching.emptyState().isVisible(), !item.listsRows);
        launching.update();
        launching.list().viewport()->repaint();
        QApplication::processEvents();
        EXPECT_EQ(noted, 1) << "noted once";
        EXPECT_EQ(host.listsDrawn, told + 1) << "told once";
        timed.stop();
    }
    // The sidebar's own list does not time the launch.
    view->list().viewport()->repaint();
    QApplication::processEvents();
    EXPECT_EQ(noted, 1);
    SessionListView::launchDrawn() = nullptr;
}

}  // namespace
}  // namespace kestrow::testing
