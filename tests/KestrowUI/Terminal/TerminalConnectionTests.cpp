#include "KestrowCore/Hosting/OutputBuffer.h"
#include "KestrowCore/Hosting/PseudoTerminal.h"
#include "KestrowCore/Hosting/TerminalSlot.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Terminal/HostedScroll.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalConnection.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"

#include "tests/KestrowUI/Terminal/RecordingExecutionIO.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThreadCount.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QTest>
#include <QPointer>
#include <QThreadPool>
#include <QWheelEvent>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::RecordingExecutionIO;

bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 10000);
}

QWheelEvent wheel(QPoint angle, QPoint pixels = {}, Qt::ScrollPhase phase = Qt::NoScrollPhase,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    return QWheelEvent(QPointF(10, 10), QPointF(10, 10), pixels, angle, Qt::NoButton, modifiers, phase, false);
}

// A view in a registry over a recording io, on a manual clock.
class TerminalConnectionTest : public ::testing::Test {
protected:
    ManualAwaitableClock clock;
    std::shared_ptr<RecordingExecutionIO> io = std::make_shared<RecordingExecutionIO>();
    std::unique_ptr<TerminalViewRegistry> registry =
        std::make_unique<TerminalViewRegistry>(QGuiApplication::clipboard(), clock);
    ExecutionID id = ExecutionID::random();

    void TearDown() override {
        io->release();
        registry.reset();
        // What the registry's tasks left under way or posted as they were cancelled (a colour told
        // to tmux on the pool, a debounce's wake on the clock) is delivered while the clock lives.
        EXPECT_TRUE(waitFor([] { return background::pool().activeThreadCount() == 0; }));
        for (int round = 0; round < 8; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }
    KestrowTerminalView& makeView(bool shell = false) { return *registry->view(id, io, std::nullopt, shell); }
    TerminalConnection& connection() { return *registry->connection(id); }
};

TEST_F(TerminalConnectionTest, ResizesSettleIntoOneAndTypingSendsThePendingOneFirst) {
    auto& view = makeView();
    connection().sizeChanged(view, 100, 30);
    clock.advance(20ms);
    connection().sizeChanged(view, 110, 31);
    clock.advance(20ms);
    connection().sizeChanged(view, 120, 32);
    QCoreApplication::processEvents();
    clock.advance(59ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(io->count("resize"), 0u);
    clock.advance(1ms);
    ASSERT_TRUE(waitFor([&] { return io->count("resize") == 1; }));
    EXPECT_THAT(io->calls(), ElementsAre("resize:120x32"));

    connection().sizeChanged(view, 90, 20);
    view.send(std::string_view("ab"));
    ASSERT_TRUE(waitFor([&] { return io->count("send") == 1; }));
    clock.advance(100ms);
    QCoreApplication::processEvents();
    EXPECT_THAT(io->calls(), ElementsAre("resize:120x32", "resize:90x20", "send:ab")) << "no second resize at the settle";
}

// A hosted view shown again passes through the sizes of its new place, which cut rows off its
// screen, and settles at the size tmux already has: once settled, that size goes to tmux and
// tmux draws the whole screen again. A program of its own pseudo-terminal is asked for nothing.
TEST_F(TerminalConnectionTest, AHostedViewShownAgainHasTmuxDrawItsScreenOnceItsSizeSettles) {
    for (const bool hosted : {true, false}) {
        SCOPED_TRACE(hosted ? "hosted" : "own pseudo-terminal");
        io = std::make_shared<RecordingExecutionIO>();
        io->hosted = hosted;
        id = ExecutionID::random();
        auto& view = makeView(true);
        view.resize(400, 300);
        view.show();
        clock.advance(TerminalConnection::resizeSettle);
        ASSERT_TRUE(waitFor([&] { return io->count("resize") == 1; }));
        const std::string size = io->callsOf("resize").back();
        QCoreApplication::processEvents();
        const std::size_t redraws = io->count("redraw");

        view.hide();
        view.resize(400, 30);
        view.show();
        view.resize(400, 300);
        QCoreApplication::processEvents();
        EXPECT_EQ(io->count("redraw"), redraws) << "drawn before the size settled";
        clock.advance(TerminalConnection::resizeSettle);
        if (hosted) {
            ASSERT_TRUE(waitFor([&] { return io->count("redraw") == redraws + 1; }));
            const auto calls = io->calls();
            // A view shown is told to the io first: a viewer waiting for a channel comes first.
            EXPECT_EQ(calls[calls.size() - 3], size);
            EXPECT_EQ(calls[calls.size() - 2], "shown");
            EXPECT_EQ(calls.back(), "redraw");
        } else {
            ASSERT_TRUE(waitFor([&] { return io->count("resize") == 2; }));
            QCoreApplication::processEvents();
            EXPECT_EQ(io->count("redraw"), 0u);
        }
        registry->discard(id);
    }
}

// A program of its own pseudo-terminal (no tmux between) asks the view for its colours and hears
// the theme's: the default background and a palette entry.
TEST_F(TerminalConnectionTest, AProgramOfItsOwnPseudoTerminalHearsTheThemesColours) {
    testing::TempDir folder("colour-questions");
    const auto answers = folder / "answers";
    auto buffer = std::make_shared<OutputBuffer>(1 << 20, 1 << 18);
    auto slot = std::make_shared<TerminalSlot>(nullptr, 80, 24);
    auto terminal = PseudoTerminal::spawn(
        "/bin/sh",
        {"sh", "-c",
         "stty raw -echo; printf '\\033]11;?\\033\\\\'; head -c 25 > " + answers.string() +
             "; printf '\\033]4;1;?\\007'; head -c 26 >> " + answers.string() + "; exec sleep 30"},
        {"PATH=/usr/bin:/bin"}, "/", 80, 24, false, true);
    terminal->start([buffer](Bytes chunk) { return buffer->append(std::move(chunk)); }, [buffer] { buffer->finish(); },
                    [](PseudoTerminal::Ending) {});
    slot->fill(terminal);
    auto pty = std::make_shared<PseudoTerminalIO>(slot, buffer, std::nullopt);
    const TerminalTheme& light = TerminalTheme::kestrowLight();
    registry->view(id, pty, light, true);
    ASSERT_TRUE(waitFor([&] { return testing::fileText(answers).size() == 51; })) << testing::fileText(answers);
    const ThemeColor red = light.ansiColor(1);
    const auto channel = [](std::uint8_t value) {
        char text[5];
        std::snprintf(text, sizeof text, "%02x%02x", value, value);
        return std::string(text);
    };
    EXPECT_EQ(testing::fileText(answers), "\x1b]11;rgb:fafa/fafa/f7f7\x1b\\\x1b]4;1;rgb:" + channel(red.red) + "/" +
                                              channel(red.green) + "/" + channel(red.blue) + "\x1b\\");
    registry->discard(id);
    terminal->signal(SIGKILL);
    terminal->close();
}

// A view discarded while a window shows it stays there, and goes once the window lets go of it,
// as a window hands its views back to the registry.
TEST_F(TerminalConnectionTest, AViewDiscardedWhileShownGoesOnceItsWindowLetsGo) {
    QWidget window;
    QPointer<KestrowTerminalView> view = &makeView();
    view->setParent(&window);
    registry->discard(id);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_FALSE(view.isNull()) << "deleted while its window shows it";
    EXPECT_EQ(registry->existingView(id), nullptr);

    view->setParent(nullptr);
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return view.isNull();
    })) << "left to no one";
}

TEST_F(TerminalConnectionTest, InputIsRefusedWhenTheViewRefusesItAndReportedWhenItDoesNotFit) {
    auto& view = makeView();
    view.setRefusesInput(true);
    view.send(std::string_view("x"));
    view.setRefusesInput(false);
    std::vector<std::size_t> refused;
    connection().onInputRefused = [&](std::size_t bytes) { refused.push_back(bytes); };
    testing::LogCapture log;
    view.send(std::string(TerminalConnection::maxQueuedInput + 1, 'y'));
    EXPECT_THAT(refused, ElementsAre(TerminalConnection::maxQueuedInput + 1));
    io->accepts = false;  // the hosting layer's own limit
    view.send(std::string_view("z"));
    ASSERT_TRUE(waitFor([&] { return refused.size() == 2; }));
    EXPECT_EQ(refused[1], 1u);
    EXPECT_THAT(io->calls(), ElementsAre("send:z"));
    // Each refusal is logged once (the view's colours, which this terminal cannot take, say so too).
    EXPECT_EQ(std::ranges::count_if(log.messages(),
                                    [](const std::string& line) { return line.find("typed input") != std::string::npos; }),
              2);
    EXPECT_EQ(connection().queuedInput(), 0u);
}

// What was typed or pasted counts as unanswered until the program's output comes back, so that
// a link that goes silent meanwhile can say the keys may be lost; the emulator's replies and the
// focus and mouse reports nothing answers do not count.
TEST_F(TerminalConnectionTest, TypedInputIsUnansweredUntilOutputComesBack) {
    auto& view = makeView();
    const auto sends = [&] { return io->count("send:"); };
    EXPECT_FALSE(connection().inputUnanswered.get());

    struct Case {
        const char* what;
        std::function<void()> act;
        bool unanswered;
    };
    const std::vector<Case> cases{
        {"a key", [&] { view.send(std::string_view("l")); }, true},
        {"a paste", [&] { view.pasteText("ls -l"); }, true},
        {"a reply", [&] { connection().reply(view, Bytes{0x1b, '[', '0', 'n'}); }, false},
        {"focus reports", [&] { view.send(std::string_view("\x1b[I\x1b[O")); }, false},
        {"mouse reports", [&] { view.send(std::string_view("\x1b[<0;12;5M\x1b[<0;12;5m\x1b[M !!")); }, false},
    };
    std::string shown;
    for (const Case& made : cases) {
        SCOPED_TRACE(made.what);
        const auto before = sends();
        made.act();
        ASSERT_TRUE(waitFor([&] { return sends() > before; }));
        EXPECT_EQ(connection().inputUnanswered.get(), made.unanswered);
        io->appendOutput("x");
        // Waited for until the view has it: where nothing was unanswered the state is already
        // clear, and an "x" still on its way would answer what is typed next.
        shown += "x";
        ASSERT_TRUE(waitFor([&] { return view.emulator().screenText().find(shown) != std::string::npos; }));
        EXPECT_FALSE(connection().inputUnanswered.get()) << "the output did not answer it";
    }

    // A new viewer took over (the link was made again): its output does not answer what went
    // into the old one, which may have dropped it; what is typed into the new one is answered.
    view.send(std::string_view("q"));
    ASSERT_TRUE(waitFor([&] { return connection().inputUnanswered.get(); }));
    ++io->viewer;
    io->appendOutput("redrawn");
    ASSERT_TRUE(waitFor([&] { return view.emulator().screenText().find("redrawn") != std::string::npos; }));
    EXPECT_TRUE(connection().inputUnanswered.get()) << "output of the new viewer answered the old one's input";
    EXPECT_TRUE(connection().inputOvertaken.get()) << "nothing says the old viewer's input may be lost";
    view.send(std::string_view("r"));
    ASSERT_TRUE(waitFor([&] { return io->callsOf("send:r").size() == 1; }));
    io->appendOutput("r");
    EXPECT_TRUE(waitFor([&] { return !connection().inputUnanswered.get(); }));
    EXPECT_TRUE(connection().inputOvertaken.get()) << "it stays until the person has seen it";
    connection().acknowledgeOvertakenInput();
    EXPECT_FALSE(connection().inputOvertaken.get());

    EXPECT_FALSE(TerminalConnection::isReportsOnly(bytesOf("\x1b[<0;12")));
    EXPECT_FALSE(TerminalConnection::isReportsOnly(bytesOf("\x1b[Ix")));
    EXPECT_FALSE(TerminalConnection::isReportsOnly(bytesOf("")));
}

// Between two viewers of a program (its link dropped, the next not yet attached) the view gets
// what the manager writes itself, a reset before the next viewer or a note that one waits for a
// channel: that answers nothing typed into the viewer that went, which may have dropped it.
TEST_F(TerminalConnectionTest, WhatComesBetweenTwoViewersAnswersNoInput) {
    auto buffer = std::make_shared<OutputBuffer>(1 << 20, 1 << 18);
    auto slot = std::make_shared<TerminalSlot>(nullptr, 80, 24);
    const auto viewer = [&](const std::string& says) {
        auto terminal = PseudoTerminal::spawn("/bin/sh", {"sh", "-c", "stty -echo; printf " + says + "; exec sleep 30"},
                                              {"PATH=/usr/bin:/bin"}, "/", 80, 24, false, true);
        terminal->start([buffer](Bytes chunk) { return buffer->append(std::move(chunk)); }, [] {},
                        [](PseudoTerminal::Ending) {});
        slot->fill(terminal);
        return terminal;
    };
    auto pty = std::make_shared<PseudoTerminalIO>(slot, buffer, std::nullopt);
    auto& view = *registry->view(id, pty, std::nullopt, false);
    const auto shows = [&](const std::string& text) {
        return waitFor([&] { return view.emulator().screenText().find(text) != std::string::npos; });
    };
    auto first = viewer("first");
    ASSERT_TRUE(shows("first"));
    view.send(std::string_view("k"));
    ASSERT_TRUE(waitFor([&] { return connection().inputUnanswered.get(); }));

    first->signal(SIGKILL);
    slot->vacate(first.get());
    buffer->insert(bytesOf("waiting"));
    ASSERT_TRUE(shows("waiting"));
    EXPECT_TRUE(connection().inputUnanswered.get()) << "the manager's own note answered what the gone viewer took";

    auto second = viewer("second");
    ASSERT_TRUE(shows("second"));
    EXPECT_TRUE(connection().inputOvertaken.get()) << "nothing says the gone viewer's input may be lost";
    registry->discard(id);
    for (const auto& terminal : {first, second}) {
        terminal->signal(SIGKILL);
        terminal->close();
    }
}

TEST_F(TerminalConnectionTest, OscCopiesReachTheClipboardWhileProgramsMayCopy) {
    auto& view = makeView();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText("before");
    view.feed(std::string_view("\x1b]52;c;aGVsbG8=\x07"));
    ASSERT_TRUE(waitFor([&] { return registry->programCopies().latest().has_value(); }));
    EXPECT_EQ(clipboard->text(), "hello");
    EXPECT_EQ(registry->programCopies().latest()->characters, 5);
    EXPECT_EQ(registry->programCopies().latest()->execution, id);

    // A flag and two letters are three characters.
    view.feed(std::string_view("\x1b]52;c;8J+HqfCfh6pvaw==\x07"));
    ASSERT_TRUE(waitFor([&] { return registry->programCopies().latest()->serial == 2; }));
    EXPECT_EQ(registry->programCopies().latest()->characters, 3);

    registry->setProgramsMayCopy(false);
    clipboard->setText("kept");
    view.feed(std::string_view("\x1b]52;c;aGVsbG8=\x07\x1b]52;c;?\x07"));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(clipboard->text(), "kept");
    EXPECT_EQ(registry->programCopies().latest()->serial, 2);
}

TEST_F(TerminalConnectionTest, TheHostedWheelScrollsTmuxHistoryInWholeLines) {
    auto& view = makeView();
    ASSERT_TRUE(view.hostedScroll);
    HostedScroll& scroll = *view.hostedScroll;

    auto shifted = wheel({0, 120}, {}, Qt::NoScrollPhase, Qt::ShiftModifier);
    EXPECT_FALSE(scroll.handle(&shifted)) << "Shift leaves the wheel to the emulator";

    // The first scroll waits for the route and is replayed after it.
    auto up = wheel({0, 120});
    EXPECT_TRUE(scroll.handle(&up));
    ASSERT_TRUE(waitFor([&] { return io->count("scroll") == 1; }));
    EXPECT_THAT(io->calls(), ElementsAre("mouse?", "scroll:" + std::to_string(QApplication::wheelScrollLines())));
    EXPECT_TRUE(scroll.historyMayBeShown);

    // The emulator's answer to a question tmux asked is no typing: the history stays shown.
    view.feed(std::string_view("\x1b[c"));
    ASSERT_TRUE(waitFor([&] { return io->count("send") == 1; }));
    EXPECT_EQ(io->count("leave"), 0u);
    EXPECT_TRUE(scroll.historyMayBeShown);

    // Typing leaves the history once, before the bytes.
    view.send(std::string_view("a"));
    view.send(std::string_view("b"));
    ASSERT_TRUE(waitFor([&] { return io->count("send") == 3; }));
    EXPECT_EQ(io->count("leave"), 1u);
    EXPECT_EQ(io->calls()[3], "leave");

    // Back toward the live screen: no history is shown by it.
    auto down = wheel({0, -120});
    EXPECT_TRUE(scroll.handle(&down));
    ASSERT_TRUE(waitFor([&] { return io->count("scroll") == 2; }));
    EXPECT_FALSE(scroll.historyMayBeShown);

    // Trackpad thirds of a line: one line every third event, the rest kept.
    const double lineHeight = std::ceil(QFontMetricsF(view.terminalFont()).height());
    const int third = static_cast<int>(std::round(lineHeight / 3));
    for (int index = 0; index < 3; ++index) {
        auto pixels = wheel({0, third}, {0, third}, index == 0 ? Qt::ScrollBegin : Qt::ScrollUpdate);
        EXPECT_TRUE(scroll.handle(&pixels));
    }
    EXPECT_TRUE(waitFor([&] { return io->count("scroll") == 3; }));

    // Many wheel events while tmux is slow go together: at most the step under way and one more.
    const std::size_t before = io->count("scroll");
    io->hold();
    for (int index = 0; index < 4; ++index) {
        auto more = wheel({0, 120});
        scroll.handle(&more);
    }
    QCoreApplication::processEvents();
    io->release();
    const int notch = QApplication::wheelScrollLines();
    const auto linesAfter = [&] {
        int lines = 0;
        const auto calls = io->callsOf("scroll");
        for (std::size_t index = before; index < calls.size(); ++index) lines += std::stoi(calls[index].substr(7));
        return lines;
    };
    ASSERT_TRUE(waitFor([&] { return linesAfter() == 4 * notch; })) << linesAfter();
    EXPECT_LE(io->count("scroll") - before, 2u);
}

// Shift+Page Up and Down over a hosted terminal (whose tmux client keeps the emulator on its
// alternate screen) page through tmux's history instead of reaching the program, and the cursor
// of the live screen is not painted over the history.
TEST_F(TerminalConnectionTest, ShiftPageKeysPageThroughTmuxHistoryWithoutTheCursor) {
    auto& view = makeView();
    view.resize(300, 200);
    view.show();
    view.setFocus();
    view.feed(std::string_view("\x1b[?1049h$ "));
    const int page = view.rows() - 1;
    ASSERT_GT(page, 0);
    EXPECT_FALSE(view.showsHistory());
    QTest::keyClick(&view, Qt::Key_PageUp, Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return io->count("scroll") == 1; }));
    EXPECT_TRUE(view.showsHistory());
    QTest::keyClick(&view, Qt::Key_PageDown, Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return io->count("scroll") == 2; }));
    EXPECT_THAT(io->callsOf("scroll"), ElementsAre("scroll:" + std::to_string(page), "scroll:-" + std::to_string(page)));
    QCoreApplication::processEvents();
    EXPECT_EQ(io->count("send"), 0u) << "no key of the paging reached the program";

    view.send(std::string_view("a"));
    ASSERT_TRUE(waitFor([&] { return io->count("send") == 1; }));
    EXPECT_FALSE(view.showsHistory()) << "typing goes back to the live screen";
}

// A view scrolled back shows tmux's copy mode, whose modes tmux sends the view in place of the
// program's: a paste then goes through tmux, which knows what the program asked for, once the
// history is left; at the bottom the view's emulator brackets it as the program asked.
TEST_F(TerminalConnectionTest, APasteWhileTmuxShowsTheHistoryGoesThroughTmuxOnceTheHistoryIsLeft) {
    auto& view = makeView();
    HostedScroll& scroll = *view.hostedScroll;
    view.feed(std::string_view("\x1b[?2004h"));
    view.pasteText("echo a\necho b\n");
    ASSERT_TRUE(waitFor([&] { return io->count("send") == 1; }));
    EXPECT_THAT(io->calls(), ElementsAre("send:\x1b[200~echo a\recho b\r\x1b[201~"));

    struct Case {
        bool throughTmux;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {true, {"scroll:3", "leave", "paste:echo a\recho b\r"}},
        // Without a tmux of ours to paste through (a view of the person's own tmux), the bytes go
        // as the view would have sent them.
        {false, {"scroll:3", "leave", "paste:echo a\recho b\r", "send:echo a\recho b\r"}},
    };
    for (const Case& one : cases) {
        io->pastesThroughHost = one.throughTmux;
        const std::size_t before = io->calls().size();
        scroll.scrollLines(3);
        ASSERT_TRUE(waitFor([&] { return io->calls().size() == before + 1; }));
        view.feed(std::string_view("\x1b[?2004l"));  // tmux draws its copy mode
        view.pasteText("echo a\r\necho b\n");
        ASSERT_TRUE(waitFor([&] { return io->calls().size() == before + one.calls.size(); }));
        QCoreApplication::processEvents();
        const auto calls = io->calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()), one.calls);
        EXPECT_FALSE(view.showsHistory());
        view.feed(std::string_view("\x1b[?2004h"));  // and the program's modes once it is left
    }
}

// Typing right after a scroll toward the history must not leave it before tmux entered it: tmux
// would then enter copy mode after the leave and take the keys.
TEST_F(TerminalConnectionTest, InputWaitsForTheScrollOnItsWayBeforeLeavingTheHistory) {
    auto& view = makeView();
    io->hold();
    view.hostedScroll->scrollLines(3);
    view.hostedScroll->scrollLines(5);  // gathered behind the step under way: the typing drops it
    view.send(std::string_view("x"));
    EXPECT_FALSE(QTest::qWaitFor([&] { return io->count("leave") > 0; }, 300)) << "left before tmux entered the history";
    io->release();
    ASSERT_TRUE(waitFor([&] { return io->count("send") == 1; }));
    EXPECT_THAT(io->calls(), ElementsAre("scroll:3", "leave", "send:x"));
    EXPECT_FALSE(view.showsHistory());
}

// Clearing a terminal's scrollback clears the view's own lines and, for a program hosted by tmux,
// tmux's history, after what was typed before it and away from the history shown.
TEST_F(TerminalConnectionTest, ClearingScrollbackClearsTheViewAndTmuxsHistoryInTurn) {
    auto& view = makeView();
    view.resize(300, 200);
    view.show();
    for (int line = 0; line < 100; ++line) view.feed("line " + std::to_string(line) + "\r\n");
    ASSERT_GT(view.emulator().scrollbackCount(), 0u);
    QTest::keyClick(&view, Qt::Key_PageUp, Qt::ShiftModifier);
    ASSERT_TRUE(waitFor([&] { return io->count("scroll") == 1; }));
    view.send(std::string_view("x"));
    registry->clearScrollback(id);
    EXPECT_EQ(view.emulator().scrollbackCount(), 0u);
    ASSERT_TRUE(waitFor([&] { return io->count("clear") == 1; }));
    EXPECT_THAT(io->calls(), ::testing::Contains("send:x"));
    const auto calls = io->calls();
    EXPECT_LT(std::find(calls.begin(), calls.end(), "send:x"), std::find(calls.begin(), calls.end(), "clear"));
    EXPECT_FALSE(view.showsHistory());

    // A program of its own pseudo-terminal has only the view's lines.
    registry->discard(id);
    io->hosted = false;
    id = ExecutionID::random();
    auto& plain = makeView();
    plain.feed(std::string_view("a\r\nb\r\n"));
    registry->clearScrollback(id);
    QCoreApplication::processEvents();
    EXPECT_EQ(io->count("clear"), 1u);
}

TEST_F(TerminalConnectionTest, AProgramThatTracksTheMouseKeepsTheWheelAndAnUnansweredQuestionFallsBackToIt) {
    auto& view = makeView();
    HostedScroll& scroll = *view.hostedScroll;
    io->tracksMouse = true;
    auto first = wheel({0, 120});
    EXPECT_TRUE(scroll.handle(&first));
    ASSERT_TRUE(waitFor([&] { return io->count("mouse?") == 1; }));
    QCoreApplication::processEvents();
    auto again = wheel({0, 120});
    ASSERT_TRUE(waitFor([&] { return !scroll.handle(&again); })) << "the known route goes to the program";

    // A second later a new scroll asks again; tmux hangs, and the time-out gives the wheel back.
    clock.advance(HostedScroll::routeLifetime);
    io->tracksMouse = false;
    io->hold();
    auto late = wheel({0, 120});
    EXPECT_TRUE(scroll.handle(&late));
    auto meanwhile = wheel({0, 120});
    EXPECT_TRUE(scroll.handle(&meanwhile)) << "waits with the first";
    ASSERT_TRUE(waitFor([&] { return io->count("mouse?") == 2; }));
    clock.advance(HostedScroll::answerTimeout);
    auto after = wheel({0, 120});
    EXPECT_FALSE(scroll.handle(&after));
    io->release();
    QCoreApplication::processEvents();
    EXPECT_EQ(io->count("scroll"), 0u) << "the late answer changes nothing";
}

TEST_F(TerminalConnectionTest, TheKeyFilterSendsModifiedReturnForHostedAgentsOnly) {
    auto& agent = makeView();
    agent.resize(300, 200);
    agent.show();
    agent.setFocus();
    QTest::keyClick(&agent, Qt::Key_Return, Qt::AltModifier);
    QTest::keyClick(&agent, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return io->count("send") == 2; }));
    EXPECT_THAT(io->callsOf("send"), ElementsAre("send:\x1b[13;3u", "send:\r"));

    // The right Alt, told apart by its keysym, is Meta only when the setting includes it.
    const auto withRightAlt = [&] {
        QKeyEvent altDown(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier, 108, 0xFFEA, 0);
        QApplication::sendEvent(&agent, &altDown);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::AltModifier, 36, 0xFF0D, 0, "\r");
        QApplication::sendEvent(&agent, &press);
        QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier, 108, 0xFFEA, 0);
        QApplication::sendEvent(&agent, &altUp);
    };
    withRightAlt();
    registry->setOptionAsMeta(OptionAsMeta::right);
    withRightAlt();
    ASSERT_TRUE(waitFor([&] { return io->count("send") == 4; }));
    EXPECT_NE(io->callsOf("send")[2], "send:\x1b[13;3u") << "the right Alt is no Meta while only the left one is";
    EXPECT_EQ(io->callsOf("send")[3], "send:\x1b[13;3u");

    agent.setRefusesInput(true);
    QTest::keyClick(&agent, Qt::Key_A);
    QCoreApplication::processEvents();
    EXPECT_EQ(io->count("send"), 4u);

    auto shellIO = std::make_shared<RecordingExecutionIO>();
    const ExecutionID shellID = ExecutionID::random();
    auto& shell = *registry->view(shellID, shellIO, std::nullopt, true);
    shell.show();
    QTest::keyClick(&shell, Qt::Key_Return, Qt::AltModifier);
    ASSERT_TRUE(waitFor([&] { return shellIO->count("send") == 1; }));
    EXPECT_THAT(shellIO->callsOf("send"), ElementsAre("send:\x1b\r")) << "the emulator's own Alt+Return";
    registry->discard(shellID);
}

TEST_F(TerminalConnectionTest, TheRegistryKeepsOneViewPerExecutionAndItsSettings) {
    auto& first = makeView();
    TerminalTheme other = TerminalTheme::kestrowLight();
    EXPECT_EQ(registry->view(id, io, other, true), &first) << "later asks change nothing";
    EXPECT_TRUE(first.encodesModifiedReturn);
    EXPECT_EQ(registry->theme(id)->id, registry->defaultTheme().id);
    EXPECT_EQ(first.nativeBackgroundColor(), QColor(0x1B, 0x1E, 0x24));

    const ExecutionID never = ExecutionID::random();
    registry->apply(other, never);
    EXPECT_EQ(registry->theme(never), std::nullopt);
    registry->apply(other, id);
    EXPECT_EQ(first.nativeBackgroundColor(), QColor(0xFA, 0xFA, 0xF7));
    EXPECT_EQ(first.ansiPalette()[1].red, 0xBFBF);

    // Selected text: black on a selection lighter than 0.45, white at or below it.
    for (auto [grey, text] : {std::pair{179, Qt::black}, std::pair{178, Qt::white}}) {
        TerminalTheme theme = other;
        theme.selectionColor = ThemeColor{static_cast<std::uint8_t>(grey), static_cast<std::uint8_t>(grey),
                                          static_cast<std::uint8_t>(grey)};
        TerminalViewRegistry::install(theme, first);
        EXPECT_EQ(first.selectedTextColor(), QColor(text)) << grey << " " << theme.selectionColor->relativeLuminance();
    }

    for (auto [asked, size] : {std::pair{7.4, 8.0}, std::pair{32.6, 32.0}, std::pair{12.5, 13.0}}) {
        registry->setFontSize(asked);
        EXPECT_EQ(registry->fontSize(), size);
        EXPECT_EQ(first.terminalFont().pointSizeF(), size);
    }
    registry->setOptionAsMeta(OptionAsMeta::right);
    EXPECT_EQ(first.optionAsMetaKeys, OptionAsMeta::right);

    EXPECT_TRUE((TerminalAppearance{QColor(), QColor(Qt::white), QFont()}.isDark()));
    EXPECT_FALSE((TerminalAppearance{QColor(Qt::white), QColor(Qt::black), QFont()}.isDark()));
    EXPECT_EQ(registry->terminalAppearance(id, other).background, first.nativeBackgroundColor());

    EXPECT_TRUE(registry->paste("hi", id));
    EXPECT_FALSE(registry->paste("hi", never));
    registry->discard(id);
    registry->discard(id);
    registry->discard(never);
    EXPECT_EQ(registry->liveViewCount(), 0u);
    EXPECT_EQ(registry->existingView(id), nullptr);
}

TEST_F(TerminalConnectionTest, ThePumpFeedsOutputAndStopsQuietlyWhenTheViewIsGone) {
    auto& view = makeView();
    io->appendOutput("hello from the program");
    ASSERT_TRUE(waitFor([&] { return view.snapshot().lines.size() > 0 && view.snapshot().lines[0].text.starts_with("hello"); }));
    testing::LogCapture log;
    delete &view;
    io->appendOutput("more");
    QCoreApplication::processEvents();
    QTest::qWait(0);
    EXPECT_TRUE(log.messages().empty());
}

// Idle views hold no thread while they wait for their programs, however many there are; output
// reaches a view as it comes, in order, and a view made again after a discard goes on where the
// last one stopped.
TEST_F(TerminalConnectionTest, IdleViewsHoldNoThreadsAndANewViewGoesOnWhereTheLastStopped) {
    const auto shows = [](const KestrowTerminalView& view, const std::string& text) {
        const auto lines = view.snapshot().lines;
        return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.text.find(text) != std::string::npos; });
    };
    auto& view = makeView();
    io->appendOutput("first ");
    ASSERT_TRUE(waitFor([&] { return shows(view, "first"); }));
    const std::size_t before = testing::threadCount();
    std::vector<std::shared_ptr<RecordingExecutionIO>> idle(24);
    for (auto& other : idle) {
        other = std::make_shared<RecordingExecutionIO>();
        registry->view(ExecutionID::random(), other, std::nullopt, false);
    }
    QTest::qWait(50);
    EXPECT_LT(testing::threadCount(), before + idle.size() / 2);

    io->appendOutput("second");
    ASSERT_TRUE(waitFor([&] { return shows(view, "first second"); }));
    registry->discard(id);
    io->appendOutput("\r\nthird");
    QTest::qWait(0);
    auto& again = makeView();
    EXPECT_TRUE(waitFor([&] { return shows(again, "third"); }));
    EXPECT_FALSE(shows(again, "second")) << "the first view took it";
}

}  // namespace
}  // namespace kestrow
