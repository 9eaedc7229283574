#include "KestrowUI/App/AppModelSessionListHost.h"
#include "KestrowUI/App/SessionSidebar.h"
#include "KestrowUI/Sessions/SessionListModel.h"
#include "KestrowUI/Sessions/SessionListView.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Window/SessionSheets.h"
#include "tests/KestrowCore/Store/StoreTestSupport.h"
#include "tests/KestrowUI/App/LiveSessionWorld.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QLineEdit>
#include <QListView>
#include <QMainWindow>

namespace kestrow::testing::appmodel {
namespace {

// Opening a stored conversation from the list, by Return on its row or by a double click,
// resumes it in a terminal that then has the keyboard: what is typed next reaches the agent. The
// terminal lands only once the launch is known; a click into another field before then is the
// person's later act, and the resumed terminal does not take the keyboard from it.
TEST(ListToTerminalFocus, OpeningFromTheListPutsTheKeyboardInTheResumedTerminalUnlessThePersonActedSince) {
    struct Case {
        const char* how;
        bool doubleClick;
        bool clickedSince;
    };
    for (const Case& c : {Case{"Return", false, false}, Case{"double click", true, false},
                          Case{"Return, then a click into a field", false, true}}) {
        SCOPED_TRACE(c.how);
        const bool doubleClick = c.doubleClick;
        LiveSessionWorld world(false, true);
        // The agent's register of live sessions, empty: nothing of it runs anywhere yet.
        std::filesystem::create_directories(world.claudeRoot / "sessions");
        const SessionKey key = SessionKey::session(ProviderID::claude, "5f2e0000-0000-4000-8000-00000000001b");
        // Stored as the indexer stores it, with a prompt, so that the list shows it.
        DiscoveredSession found{key, ProviderID::claude, key.identifier()};
        found.title = "Fix login";
        found.workingDirectory = world.project;
        found.projectDirectory = world.project;
        found.lastActivityAt = world.f.wallClock->now();
        found.origin = SessionOrigin::interactive;
        DiscoveryBatch batch;
        batch.sessions = {found};
        batch.chunks.push_back(chunk(transcriptSource(key.identifier()), {{key, {prompt(0, "fix the login")}}},
                                     QueryChunk::Mode::replaceAll));
        world.store->apply(batch, world.claude, {}, std::nullopt);

        QMainWindow frame;
        auto* view = new RootView(world.model->rootViewHost(), world.terminals.get(), &frame);
        auto* sidebar = new SessionSidebar(world.model, view);
        view->setSidebarContent(sidebar);
        view->sheets()->setListHost(&sidebar->host());
        frame.setCentralWidget(view);
        frame.resize(1100, 700);
        frame.show();
        frame.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));

        QListView& list = sidebar->list().list();
        std::optional<int> row;
        // A folder that nothing runs in starts folded: the person unfolds it first.
        ASSERT_TRUE(world.pumpUntil([&] {
            for (const auto& group : world.model->browser.groups()) world.model->sessionList().setExpanded(true, group);
            return (row = sidebar->list().model().rowOf(key)).has_value();
        })) << "the list never showed the conversation";
        const QModelIndex index = list.model()->index(*row, 0);
        list.setFocus();
        if (doubleClick) {
            list.scrollTo(index);
            QTest::mouseDClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, list.visualRect(index).center());
        } else {
            list.setCurrentIndex(index);
            QTest::keyClick(&list, Qt::Key_Return);
        }
        if (c.clickedSince) {
            auto* field = new QLineEdit(view);  // stands for any field of the window: the list's search, an editor
            field->setObjectName("clickedField");
            field->setGeometry(0, 0, 80, 20);
            field->show();
            field->raise();
            QTest::mouseClick(field, Qt::LeftButton);
            ASSERT_TRUE(field->hasFocus());
            KestrowTerminalView* terminal = nullptr;
            ASSERT_TRUE(world.pumpUntil([&] {
                terminal = world.runner->terminalView(key);
                return terminal && terminal->isVisible() && !world.model->windowSessions().terminalToFocus.get();
            })) << "the resumed terminal never showed, or its ask was never handed on";
            for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
            EXPECT_TRUE(field->hasFocus()) << "the late terminal took the keyboard from the field clicked since: it is in "
                                           << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                                                           : "nothing");
            const auto record = world.runner->runningRecord(key);
            ASSERT_TRUE(record);
            world.manager->stop(record->execution.id, StopMode::kill);
            EXPECT_TRUE(world.pumpUntil([&] { return !world.runsInTmux(record->execution.id); }));
            continue;
        }

        KestrowTerminalView* terminal = nullptr;
        ASSERT_TRUE(world.pumpUntil([&] {
            terminal = world.runner->terminalView(key);
            return terminal && terminal->isVisible() && terminal->hasFocus();
        })) << "the terminal did not take the keyboard; it is in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing")
            << (QApplication::activeModalWidget() ? " under " + QApplication::activeModalWidget()->windowTitle().toStdString() : "")
            << (terminal ? "; the terminal is made" : "; no terminal");

        const auto record = world.runner->runningRecord(key);
        ASSERT_TRUE(record);
        QTest::keyClicks(QApplication::focusWidget(), "typed after opening");
        EXPECT_TRUE(world.pumpUntil([&] {
            return world.manager->screen(record->execution.id).value_or("").find("typed after opening") != std::string::npos;
        })) << world.manager->screen(record->execution.id).value_or("(no screen)");
        if (!doubleClick) {
            EXPECT_TRUE(world.pumpUntil([&] {
                for (const auto& line : terminal->snapshot().lines) {
                    if (line.text.find("typed after opening") != std::string::npos) return true;
                }
                return false;
            }));
            saveGrab(frame, "list-to-terminal-focus.png");
        }

        world.manager->stop(record->execution.id, StopMode::kill);
        EXPECT_TRUE(world.pumpUntil([&] { return !world.runsInTmux(record->execution.id); }));
    }
}

}  // namespace
}  // namespace kestrow::testing::appmodel
