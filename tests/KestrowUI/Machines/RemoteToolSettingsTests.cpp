/*
 * Checks the wording for a tool path on another computer through static calls, then drives the
 * widget itself from typing to storing. Typed text waits on a hand-moved clock, goes to the
 * scripted service as a check, and comes back through checked(); Return then either sends a change
 * to onUpdate or shows a reason beside a symbol. The two callbacks write into local vectors
 * declared before the widget, so these outlive it.
 */
#include "KestrowUI/Machines/RemoteToolSettings.h"

#include "KestrowUI/Common/ProviderMarkView.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"
#include "tests/support/MachineIDs.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/ScriptedMachineService.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace kestrow::testing {
namespace {

using Checked = RemoteToolSettings::Checked;
using Line = RemoteToolSettings::Line;

// facts stays unset although the state is connected, and the first inUse expectation below relies
// on that: its answer follows from the missing facts, not from the state.
MachineStatus status() {
    MachineStatus listed{Machine{mini}, MachineState::connected()};
    listed.machine.name = "mini";
    return listed;
}

TEST(RemoteToolSettings, Words) {
    RemoteTool versioned{"/usr/bin/claude", "2.1.0"};
    // The flag at the end of a Line is true for unknown and notThere, the same two kinds for which
    // notSavedReason gives a reason further down. A found tool with no version drops the colon and
    // the number.
    const std::vector<std::pair<Checked, Line>> lines{
        {Checked{}, {"A path on mini. Takes effect at the next connect.", false}},
        {Checked{Checked::Kind::checking}, {"Checking on mini…", false}},
        {Checked{Checked::Kind::found, versioned}, {"Found: 2.1.0. Takes effect at the next connect.", false}},
        {Checked{Checked::Kind::found, RemoteTool{"/usr/bin/claude"}}, {"Found. Takes effect at the next connect.", false}},
        {Checked{Checked::Kind::unknown, {}, "mini is not connected"},
         {"mini didn't answer, so this can't be checked now: mini is not connected", true}},
        {Checked{Checked::Kind::notThere}, {"Not there, or cannot be run, on mini.", true}},
    };
    for (const auto& [checked, line] : lines) EXPECT_EQ(RemoteToolSettings::line(checked, "mini"), line);
    // Unlike line(), this sentence leaves out the service's own message, here x.
    EXPECT_EQ(RemoteToolSettings::notSavedReason(Checked{Checked::Kind::unknown, {}, "x"}, "mini"),
              "Not saved: mini didn't answer, so the path couldn't be checked. Press Return again once it is connected.");
    EXPECT_EQ(RemoteToolSettings::notSavedReason(Checked{Checked::Kind::notThere}, "mini"),
              "Not saved: nothing that can be run is at that path on mini.");
    EXPECT_EQ(RemoteToolSettings::notSavedReason(Checked{Checked::Kind::found, versioned}, "mini"), std::nullopt);

    auto known = status();
    EXPECT_EQ(RemoteToolSettings::inUse(known, ProviderID::claude), "Not known until it connects");
    known.facts = MachineFacts{};
    known.facts->home = "/home/ana";
    // The path lies under home, so /home/ana is cut to ~ and the version follows the dot. The
    // empty RemoteTool of the next line is a different case from missing facts: the tool was
    // looked for and not found.
    known.facts->tools[ProviderID::claude] = RemoteTool{"/home/ana/.local/bin/claude", "2.1.0"};
    known.facts->tools[ProviderID::codex] = RemoteTool{};
    EXPECT_EQ(RemoteToolSettings::inUse(known, ProviderID::claude), "~/.local/bin/claude · 2.1.0");
    EXPECT_EQ(RemoteToolSettings::inUse(known, ProviderID::codex), "Not found on the login shell's PATH");
}

TEST(RemoteToolSettings, ChecksTheLastTextAfterAPauseAndStoresOnlyWhatTheComputerFound) {
    auto service = std::make_shared<ScriptedMachineService>();
    auto timers = std::make_shared<ManualAwaitableClock>();
    std::vector<std::string> asked;
    // Just the exact path is found, so text passed on with its space or tab would come back as
    // notThere.
    service->onCheckExecutable = [&](const std::string& path, ProviderID, const MachineID&) {
        asked.push_back(path);
        return path == "/opt/claude" ? RemoteExecutableCheck::found(RemoteTool{path, "2.1.0"}) : RemoteExecutableCheck::notThere();
    };
    std::vector<MachineChange> stored;
    service->onUpdate = [&](const MachineID&, const MachineChange& change) { stored.push_back(change); };
    RemoteToolSettings block(ProviderID::claude, status(), service, timers);
    block.show();
    // The agent's name is led by its mark at 13 points.
    auto* mark = block.findChild<ProviderMarkView*>("remoteToolMark");
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->provider(), ProviderID::claude);
    EXPECT_EQ(mark->size(), QSize(RemoteToolSettings::markSize, RemoteToolSettings::markSize));
    // The name in the callout size (the rows' titles' 0.95 of the body) at medium weight.
    const QLabel* title = nullptr;
    for (const QLabel* label : block.findChildren<QLabel*>()) {
        if (label->text() == "Claude Code") title = label;
    }
    ASSERT_NE(title, nullptr);
    EXPECT_DOUBLE_EQ(title->font().pointSizeF(), block.font().pointSizeF() * 0.95);
    EXPECT_EQ(title->font().weight(), QFont::Medium);
    saveGrab(block, "remote-tool-settings-claude.png");

    block.field()->setText("/opt/cl");
    // The second edit arrives before the clock moves, so the first one's wait must lead to no
    // check of its own.
    block.field()->setText(" /opt/claude\t");
    ASSERT_TRUE(timers->waitForSleepers(1));
    // 499 ms and then 1 more pin the pause at exactly 500 ms; events are run in between so that an
    // early check would already be in asked.
    timers->advance(std::chrono::milliseconds(499));
    QCoreApplication::processEvents();
    EXPECT_TRUE(asked.empty());
    timers->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return block.checked().kind == Checked::Kind::found; }, 10000));
    EXPECT_EQ(asked, std::vector<std::string>{"/opt/claude"}) << "one check, for the last text, trimmed";

    QTest::keyClick(block.field(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.size() == 1; }, 10000));
    EXPECT_EQ(stored[0], MachineChange::executablePath(ProviderID::claude, "/opt/claude"));

    block.field()->setText("/nowhere");
    // The clock is not moved here, so the check for Return must run without waiting out the pause.
    QTest::keyClick(block.field(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return block.notSavedLabel()->isVisibleTo(&block); }, 10000));
    EXPECT_EQ(block.notSavedLabel()->text(), "Not saved: nothing that can be run is at that path on mini.");
    // Led by the warning symbol, in the warning's orange.
    QLabel* symbol = block.notSavedSymbol();
    ASSERT_TRUE(symbol->isVisibleTo(&block));
    EXPECT_LT(symbol->geometry().right(), block.notSavedLabel()->geometry().left());
    // Equal images need the same size, colour and pixel ratio, so the expected symbol is drawn
    // with the label's own text colour and the ratio of the shown one.
    EXPECT_EQ(symbol->pixmap().toImage(),
              MachineSymbols::pixmap("exclamationmark.triangle.fill", RemoteToolSettings::notSavedSymbolSize,
                                     block.notSavedLabel()->palette().color(QPalette::WindowText), symbol->devicePixelRatioF())
                  .toImage());
    saveGrab(block, "remote-tool-settings-not-saved.png");
    EXPECT_EQ(stored.size(), 1u);

    // Blanks alone trim to nothing, which is stored as nullopt rather than as an empty path.
    block.field()->setText("  ");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !block.notSavedLabel()->isVisibleTo(&block); }, 10000)) << "an edit clears the reason";
    QTest::keyClick(block.field(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.size() == 2; }, 10000));
    EXPECT_EQ(stored[1], MachineChange::executablePath(ProviderID::claude, std::nullopt)) << "an empty field searches the PATH again";
    timers->advance(std::chrono::seconds(1));
}

}  // namespace
}  // namespace kestrow::testing
