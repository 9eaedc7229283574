#include "KestrowUI/Terminal/HostedScroll.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalConnection.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QWheelEvent>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::fileText;

bool waitForTmux(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 15000);
}

// A hosted agent of the private tmux server, shown in a view of a real registry.
class HostedTerminal : public ::testing::Test {
protected:
    testing::ManagerFixture fixture;
    std::shared_ptr<ProcessManager> manager = fixture.makeManager();
    TimerAwaitableClock clock;
    ManualAwaitableClock stillClock;
    std::unique_ptr<TerminalViewRegistry> registry =
        std::make_unique<TerminalViewRegistry>(QGuiApplication::clipboard(), clock);

    // For tests that must not depend on how fast tmux answers on a loaded machine: waits on this
    // clock never end by themselves.
    void useStillClock() { registry = std::make_unique<TerminalViewRegistry>(QGuiApplication::clipboard(), stillClock); }
    ExecutionID id = ExecutionID::random();

    void TearDown() override {
        registry.reset();
        QCoreApplication::processEvents();
        fixture.release(manager);
    }
    KestrowTerminalView& launch(const std::string& body) {
        manager->launch(fixture.launchOf(fixture.script("agent.sh", body)), ProviderID::claude, id, {});
        return *registry->view(id, manager->io(id), std::nullopt, false);
    }
    std::string screen() const { return manager->screen(id).value_or(""); }
    std::string session() { return ProcessManagerProbe::hosted(*manager, id)->session; }
    std::string tmuxFormat(const std::string& text) { return fixture.tmux().format(session(), text); }
};

TEST_F(HostedTerminal, TypedBytesReachTheProgramInOrderAndOnlySettledSizesReachIt) {
    auto& view = launch(
        "stty -echo -icanon; trap 'echo \"size:$(stty size)\"' WINCH; echo ready;"
        " while true; do read -r line && echo \"got:$line\"; done");
    ASSERT_TRUE(waitForTmux([&] { return screen().find("ready") != std::string::npos; })) << screen();
    auto& connection = *registry->connection(id);
    connection.sizeChanged(view, 70, 20);
    connection.sizeChanged(view, 72, 21);
    view.send(std::string_view("first\r"));
    connection.sizeChanged(view, 74, 22);
    view.send(std::string_view("second\r"));
    ASSERT_TRUE(waitForTmux([&] { return screen().find("got:second") != std::string::npos; })) << screen();
    const std::string shown = screen();
    EXPECT_LT(shown.find("got:first"), shown.find("got:second")) << shown;
    // tmux gathers quick resizes of a pane and applies them on its own time, so which sizes the
    // program saw between the lines is not certain (the order of resizes and typing on our side
    // is tested without tmux); the last one arrives, and the first of the burst never went out.
    ASSERT_TRUE(waitForTmux([&] { return screen().find("size:22 74") != std::string::npos; })) << screen();
    EXPECT_EQ(screen().find("size:20 70"), std::string::npos) << "the first size of the burst never reached the program";
}

TEST_F(HostedTerminal, AProgramsOscCopyReachesTheClipboard) {
    QGuiApplication::clipboard()->setText("before");
    // Wrapped for tmux's passthrough, as the agents send it inside tmux; sent once the view is there.
    auto& view = launch(
        "stty -echo; echo ready; read -r _;"
        " printf '\\033Ptmux;\\033\\033]52;c;%s\\a\\033\\\\' \"$(printf 'from tmux' | base64)\"; sleep 30");
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(waitForTmux([&] { return !view.snapshot().lines.empty() && view.snapshot().lines[0].text.starts_with("ready"); }));
    view.send(std::string_view("\r"));
    ASSERT_TRUE(waitForTmux([&] { return QGuiApplication::clipboard()->text() == "from tmux"; }))
        << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(registry->programCopies().latest()->characters, 9);
}

TEST_F(HostedTerminal, TheWheelMovesTmuxCopyModeAndTypingLeavesIt) {
    // The wheel waits for tmux to say whether the program tracks the mouse, giving up after a
    // while of the view's clock; held still here, so a slow answer is still the answer.
    useStillClock();
    auto& view = launch("for n in $(seq 1 200); do echo line $n; done; stty -echo -icanon; exec cat > /dev/null");
    ASSERT_TRUE(waitForTmux([&] { return screen().find("line 200") != std::string::npos; })) << screen();
    ASSERT_TRUE(view.isHosted);
    QWheelEvent up(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120 * 2), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    EXPECT_TRUE(view.hostedScroll->handle(&up));
    const int expected = 2 * QApplication::wheelScrollLines();
    ASSERT_TRUE(waitForTmux([&] { return tmuxFormat("#{scroll_position}") == std::to_string(expected); }))
        << tmuxFormat("#{pane_in_mode} #{scroll_position}");
    EXPECT_EQ(tmuxFormat("#{pane_in_mode}"), "1");
    // The view shows where in tmux's history it stands (tmux's own indicator is hidden), and no
    // cursor on the old rows.
    ASSERT_TRUE(waitForTmux([&] { return !view.shownHistoryMarker().isEmpty(); }));
    EXPECT_TRUE(view.showsHistory());
    const QRectF marker = view.shownHistoryMarker();
    EXPECT_GT(marker.top(), 0) << "a few lines back of two hundred is near the bottom";
    kestrow::testing::saveGrab(view, "hosted-history-marker.png");

    view.send(std::string_view("x"));
    ASSERT_TRUE(waitForTmux([&] { return tmuxFormat("#{pane_in_mode}") == "0"; }));
    EXPECT_TRUE(view.shownHistoryMarker().isEmpty());
    EXPECT_FALSE(view.showsHistory());

    // Scrolled back up, then down past the bottom: tmux leaves its copy mode and the view its history.
    EXPECT_TRUE(view.hostedScroll->handle(&up));
    ASSERT_TRUE(waitForTmux([&] { return !view.shownHistoryMarker().isEmpty(); }));
    QWheelEvent down(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120 * 4), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    EXPECT_TRUE(view.hostedScroll->handle(&down));
    ASSERT_TRUE(waitForTmux([&] { return !view.showsHistory(); }));
    EXPECT_TRUE(view.shownHistoryMarker().isEmpty());
    EXPECT_EQ(tmuxFormat("#{pane_in_mode}"), "0");
}

// What the program reads from a paste while the view is scrolled back (tmux showing its copy mode,
// which tells the view bracketed paste is off) is what it reads from the same paste at the bottom:
// bracketed when it asked for that, bare when it did not.
TEST_F(HostedTerminal, APasteWhileScrolledBackReachesTheProgramAsAtTheBottom) {
    const std::string pasted = "echo a\necho b\n";
    for (const bool asks : {true, false}) {
        SCOPED_TRACE(asks ? "asks for bracketed paste" : "does not ask");
        id = ExecutionID::random();
        const std::filesystem::path read = fixture.folder() / (asks ? "read-bracketed" : "read-bare");
        auto& view = launch(std::string("seq 1 200; ") + (asks ? "printf '\\033[?2004h'; " : "") +
                            "stty raw -echo; echo ready; exec cat > '" + read.string() + "'");
        view.resize(400, 300);
        view.show();
        ASSERT_TRUE(waitForTmux([&] { return screen().find("ready") != std::string::npos && std::filesystem::exists(read); }))
            << screen();
        ASSERT_TRUE(waitForTmux([&] { return view.emulator().isBracketedPasteEnabled() == asks; }));
        const std::string once = asks ? "\x1b[200~echo a\recho b\r\x1b[201~" : "echo a\recho b\r";

        view.pasteText(pasted);
        ASSERT_TRUE(waitForTmux([&] { return fileText(read).size() >= once.size(); }));
        EXPECT_EQ(fileText(read), once) << "at the bottom";

        view.hostedScroll->scrollLines(10);
        ASSERT_TRUE(waitForTmux([&] { return tmuxFormat("#{pane_in_mode}") == "1"; }));
        ASSERT_TRUE(waitForTmux([&] { return !view.emulator().isBracketedPasteEnabled(); }))
            << "tmux's copy mode tells its client bracketed paste is off";
        view.pasteText(pasted);
        ASSERT_TRUE(waitForTmux([&] { return fileText(read).size() >= 2 * once.size(); }));
        EXPECT_EQ(fileText(read), once + once) << "scrolled back";
        EXPECT_EQ(tmuxFormat("#{pane_in_mode}"), "0");
        EXPECT_FALSE(view.showsHistory());
    }
}

// Copy mode over a pane with nothing to page shows nothing and takes every key: Shift+PageUp
// there leaves the pane with its program, and what is typed after it arrives.
TEST_F(HostedTerminal, TypingAfterPagingAPaneWithoutHistoryReachesTheProgram) {
    const std::filesystem::path read = fixture.folder() / "read";
    auto& view = launch("stty raw -echo; echo ready; exec cat > '" + read.string() + "'");
    ASSERT_TRUE(waitForTmux([&] { return screen().find("ready") != std::string::npos && std::filesystem::exists(read); }));
    ASSERT_EQ(tmuxFormat("#{history_size}"), "0");
    view.hostedScroll->scrollLines(10);
    ASSERT_TRUE(waitForTmux([&] { return !view.hostedScroll->scrolling(); }));
    EXPECT_EQ(tmuxFormat("#{pane_in_mode}"), "0");
    EXPECT_FALSE(view.showsHistory());
    view.send(std::string_view("typed"));
    EXPECT_TRUE(waitForTmux([&] { return fileText(read) == "typed"; })) << fileText(read);
}

}  // namespace
}  // namespace kestrow
