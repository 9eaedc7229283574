#include "tests/Moorwick/MoorwickFixtureHome.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Window › Arrange in Grid gives each of two windows half the display, 800 wide: the one showing
// the files panel and an editor beside the terminal is too narrow for all three, so the panel
// goes, and the editor stays beside as terminal and editor need 760; Edit › Undo puts the window
// back at its width with the panel shown.
TEST_F(MoorwickFixtureHomeTests, ArrangeInGridHidesTheFilesPanelOfANarrowCellAndUndoBringsItBack) {
    constexpr int panelX = 0, rowY = 125;
    // The editor header's button that moves the editor beside the terminal, at its right end.
    constexpr int placementX = 1417, placementY = 532;
    const std::string appID = "5d4c3b2a-1f0e-4d9c-8b7a-6f5e4d3c2b1a";
    writeTwoFolderHome(appID);
    std::ofstream(home / "work" / "app" / "alpha.txt") << "one\ntwo\nthree\n";
    const fs::path log = output / "moorwick-arrange-files.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string primary = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(primary.empty());
    // The session moves to a window of its own: Arrange in Grid then has two windows to place.
    ASSERT_TRUE(press(primary, "ctrl+shift+o", [&] { return visibleWindowCount(moorwick) == 2; })) << textOf(log);
    std::string window;
    ASSERT_TRUE(waitForProgram([&] {
        for (const std::string& each : mainWindowsOf(moorwick, 2)) {
            if (each != primary && titleOf(each) == "Fix the login bug \u2014 app") window = each;
        }
        return !window.empty();
    })) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return geometryOf(window).find("WIDTH=1440\n") != std::string::npos; })) << geometryOf(window);

    // The new window shows the session once its terminal is drawn where the editor is not.
    ASSERT_TRUE(waitForProgram([&] {
        if (isTerminalAt(window, 900, 300)) return true;
        run(xdotool, {"mousemove", "--window", window, "120", "92", "click", "1"});
        return waitForProgram([&] { return isTerminalAt(window, 900, 300); }, 3s);
    })) << textOf(log);
    ASSERT_TRUE(press(window, "ctrl+shift+b", [&] { return !isTerminalAt(window, panelX + 100, rowY); })) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] {
        run(xdotool, {"mousemove", "--window", window, std::to_string(panelX + 60), std::to_string(rowY), "click", "1"});
        return waitForProgram([&] { return coloursIn(window, 240, 500, 400, 100) > 4; }, 5s);
    }, 60s)) << "no editor" << textOf(log);
    // The editor's lines stand in the right half of the window's top once it is beside the terminal; the panel's rows
    // are white, the terminal not.
    const auto editorBeside = [&] {
        const std::string geometry = geometryOf(window);
        const auto at = geometry.find("WIDTH=");
        if (at == std::string::npos) return false;
        const int width = std::stoi(geometry.substr(at + 6));
        return coloursIn(window, width / 2 + 50, 110, width / 2 - 60, 60) > 4;
    };
    const auto panelShown = [&] { return !isTerminalAt(window, 100, 300); };
    ASSERT_TRUE(waitForProgram([&] {
        // Clicked again only while the editor is still below: a second click would move it back.
        if (editorBeside()) return true;
        run(xdotool, {"mousemove", "--window", window, std::to_string(placementX), std::to_string(placementY), "click", "1"});
        return waitForProgram(editorBeside, 5s);
    }, 30s)) << "the editor stayed below" << textOf(log);
    shoot(window, "arrange-before.png");

    const auto atOwnWidth = [&] { return geometryOf(window).find("WIDTH=1440\n") != std::string::npos; };
    ASSERT_TRUE(press(window, "ctrl+alt+shift+g", [&] { return !atOwnWidth(); })) << geometryOf(window);
    EXPECT_TRUE(waitForProgram([&] { return !panelShown() && editorBeside(); }, 20s)) << "the panel stayed or the editor moved";
    shoot(window, "arrange-arranged.png");

    ASSERT_TRUE(press(window, "ctrl+shift+z", atOwnWidth)) << geometryOf(window);
    EXPECT_TRUE(waitForProgram([&] { return panelShown() && editorBeside(); }, 20s)) << "the panel or the editor did not come back";
    shoot(window, "arrange-undone.png");

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

}  // namespace
}  // namespace kestrow::testing
