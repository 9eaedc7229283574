#include "tests/Moorwick/MoorwickFixtureHome.h"
#include "tests/support/NetworkFault.h"

#include <regex>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The Remote Computers pane of the real settings window, driven as a person drives it. The
// points clicked are those of the pane's fixed layout (760 by 560 under a tab bar).
class MoorwickRemoteComputerTests : public MoorwickStoredComputerTests {
protected:
    // A home that reaches the test machine as "machine" but has never seen its host key: ssh
    // asks whether to trust it, which only a person can answer.
    void writeHomeThatNeverMetIt(const TestMachine& machine) {
        writeHomeReaching(machine);
        neverMeetItsHostKey(machine);
    }
    // The home's ssh settings, as written for the test machine, with no host key known yet.
    void neverMeetItsHostKey(const TestMachine& machine) {
        std::string config = textOf(machine.folder() / "ssh_config");
        config = std::regex_replace(config, std::regex("UserKnownHostsFile [^\n]*"),
                                    "UserKnownHostsFile " + (home / ".ssh" / "known_hosts").string());
        config = std::regex_replace(config, std::regex("StrictHostKeyChecking [^\n]*"), "StrictHostKeyChecking ask");
        std::ofstream(home / ".ssh" / "config", std::ios::trunc) << config;
    }
    // Where the detail's first connection button (Sign In… while ssh needs a person) stands.
    static constexpr int signInX = 305;
    static constexpr int signInY = 249;
    void click(const std::string& window, int x, int y) {
        run(xdotool, {"mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"});
    }
    // A window's size as xdotool reports it; zeros once it is gone.
    std::pair<int, int> sizeOf(const std::string& window) {
        std::map<std::string, std::string> at;
        std::istringstream lines(geometryOf(window));
        for (std::string line; std::getline(lines, line);) {
            if (const auto equals = line.find('='); equals != std::string::npos) at[line.substr(0, equals)] = line.substr(equals + 1);
        }
        if (at["WIDTH"].empty() || at["HEIGHT"].empty()) return {0, 0};
        return {std::stoi(at["WIDTH"]), std::stoi(at["HEIGHT"])};
    }
    // The pale upper half of a push button's face as the window shows it now.
    struct Face {
        int left = 0, top = 0, right = 0, bottom = 0;
        // A point well inside the button: the middle of the pale half's last row.
        int x() const { return (left + right) / 2; }
        int y() const { return bottom; }
    };
    // The faces of the window's push buttons, top-down, found in a picture of it: a face's upper
    // half is a light grey gradient a little paler than the window behind it, in rows at least
    // 40 points wide. A field's white, text's anti-aliased edges and the small tool buttons do
    // not make such rows.
    std::vector<Face> buttonFaces(const std::string& window) {
        const fs::path shot = probes / "faces.png";
        fs::remove(shot);
        if (run(import, {"-window", window, shot.string()}).exitStatus != 0) return {};
        int width = 0, height = 0;
        if (std::sscanf(run(program("identify"), {"-format", "%w %h", shot.string()}).outputText().c_str(), "%d %d", &width,
                        &height) != 2) {
            return {};
        }
        const Bytes pixels = run(program("convert"), {shot.string(), "-depth", "8", "rgb:-"}).output;
        if (pixels.size() != static_cast<std::size_t>(width) * height * 3) {
            ADD_FAILURE() << "a picture of " << width << " by " << height << " came as " << pixels.size() << " bytes";
            return {};
        }
        const auto isFace = [&](int x, int y) {
            const std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            return pixel[0] == pixel[1] && pixel[1] == pixel[2] && pixel[0] >= 0xF8 && pixel[0] <= 0xFE;
        };
        constexpr int shortestRow = 40;
        std::vector<Face> faces;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width;) {
                int end = x;
                while (end < width && isFace(end, y)) ++end;
                if (end - x >= shortestRow) {
                    // A row under one of the row before it is the same face, grown a row.
                    const auto above = std::ranges::find_if(faces, [&](const Face& face) {
                        return face.bottom == y - 1 && face.left < end && x < face.right;
                    });
                    if (above != faces.end()) {
                        above->bottom = y;
                        above->left = std::min(above->left, x);
                        above->right = std::max(above->right, end);
                    } else {
                        faces.push_back({x, y, end, y});
                    }
                }
                x = std::max(end, x + 1);
            }
        }
        return faces;
    }
    // The one button above the sheet's row of buttons along its bottom edge, once it shows.
    std::optional<Face> buttonAboveTheBottomRow(const std::string& sheet) {
        const std::vector<Face> faces = buttonFaces(sheet);
        if (faces.size() < 2) return std::nullopt;
        const int bottomRow = faces.back().top;
        std::vector<Face> above;
        std::ranges::copy_if(faces, std::back_inserter(above), [&](const Face& face) { return face.bottom < bottomRow; });
        if (above.size() != 1) return std::nullopt;
        return above.front();
    }
    // The stored computers, one "name|destination" line each, as the program wrote them.
    std::string storedComputers() {
        return run(program("sqlite3"), {"-readonly", (support() / "kestrow.sqlite").string(),
                                        "SELECT name || '|' || destination FROM machines ORDER BY added_at"})
            .outputText();
    }
    // The settings window on its Remote Computers tab; empty, with the failure said, when not.
    std::string remoteComputersPane(const Child& moorwick, const std::string& window, const fs::path& log) {
        std::string settings;
        if (!press(window, "ctrl+shift+comma", [&] { return !(settings = dialogNamed(moorwick, "^Moorwick Settings$", window)).empty(); })) {
            ADD_FAILURE() << "the settings did not open" << textOf(log);
            return {};
        }
        // The tab is clicked until the window has the pane's size.
        if (!waitForProgram([&] {
                click(settings, 208, 13);
                return waitForProgram([&] { return sizeOf(settings).first >= 760; }, 2s);
            }, 30s)) {
            ADD_FAILURE() << "the Remote Computers tab did not show: " << geometryOf(settings);
            return {};
        }
        return settings;
    }
};

// Adding the test machine from the pane: the test runs, ssh asks about the unknown host key in
// the sign-in terminal, the answer signs in and the test goes on, and Add stores the computer;
// then its name is changed in the detail view, and it is removed through the remove dialog.
TEST_F(MoorwickRemoteComputerTests, AComputerIsAddedSignedInToRenamedAndRemovedInTheSettings) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    if (::access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "sqlite3 is not installed";
    TestMachine machine;
    writeHomeThatNeverMetIt(machine);
    const fs::path log = output / "moorwick-add-computer.log";
    fs::remove(log);
    std::optional<Child> moorwick;
    startSeeingTheHomesSSH(moorwick, log);
    ASSERT_TRUE(moorwick);
    const std::string window = windowOnceIndexed(*moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    const std::string settings = remoteComputersPane(*moorwick, window, log);
    ASSERT_FALSE(settings.empty());
    shoot(settings, "remote-computers-empty.png");

    // The pane's "+" opens the add sheet; its destination field has the keyboard.
    std::string sheet;
    ASSERT_TRUE(waitForProgram([&] {
        click(settings, 18, 571);
        return !(sheet = dialogNamed(*moorwick, "^Add a Remote Computer$", settings)).empty();
    }, 30s)) << textOf(log);
    giveKeyboardTo(sheet);
    run(xdotool, {"type", "--delay", "20", "machine"});
    shoot(sheet, "remote-computers-add-sheet.png");

    // Test (the default button) checks it; a click that only closes the completion's list is
    // made again. ssh cannot trust the host key by itself: the reachable line offers Sign In….
    const auto [sheetWidth, editingHeight] = sizeOf(sheet);
    ASSERT_TRUE(waitForProgram([&] {
        click(sheet, sheetWidth - 60, editingHeight - 32);
        return waitForProgram([&] { return sizeOf(sheet).second > editingHeight + 150; }, 3s);
    }, 60s)) << textOf(log);
    shoot(sheet, "remote-computers-checking.png");
    // Sign In… is found where the sheet draws it, the one button above Cancel and Test.
    std::string signIn;
    ASSERT_TRUE(waitForProgram([&] {
        const std::optional<Face> button = buttonAboveTheBottomRow(sheet);
        if (!button) return false;
        click(sheet, button->x(), button->y());
        return !(signIn = dialogNamed(*moorwick, "^Sign In$", sheet)).empty();
    }, 60s)) << textOf(log);
    shoot(sheet, "remote-computers-needs-sign-in.png");
    shoot(signIn, "remote-computers-sign-in-opened.png");
    // The terminal has the keyboard while ssh runs; it asks about the host key.
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(signIn, 30, 110, 560, 40) > 8; }, 30s));
    shoot(signIn, "remote-computers-sign-in.png");
    giveKeyboardTo(signIn);
    run(xdotool, {"type", "--delay", "20", "yes"});
    shoot(signIn, "remote-computers-sign-in-answered.png");
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    // Signed in, the sheet closes by itself and ssh wrote the key it was told to trust.
    const bool closed = waitForProgram([&] { return dialogNamed(*moorwick, "^Sign In$", sheet).empty(); }, 60s);
    if (!closed) {
        shoot(signIn, "remote-computers-sign-in-stayed.png");
        shoot(sheet, "remote-computers-sheet-after-sign-in.png");
    }
    ASSERT_TRUE(closed) << textOf(log);
    EXPECT_NE(textOf(home / ".ssh" / "known_hosts").find("ssh-ed25519"), std::string::npos);

    // The test goes on over the connection; Add is the default button once it passed, and the
    // computer is stored then.
    ASSERT_TRUE(waitForProgram([&] {
        const auto [width, height] = sizeOf(sheet);
        if (width > 0) click(sheet, width - 50, height - 32);
        return waitForProgram([&] { return !storedComputers().empty(); }, 3s);
    }, 120s)) << textOf(log);
    EXPECT_EQ(storedComputers(), "machine|machine\n");
    EXPECT_TRUE(waitForProgram([&] { return dialogNamed(*moorwick, "^Add a Remote Computer$", settings).empty(); }, 20s));
    // The settings window stays once the sheet over it has closed.
    ASSERT_EQ(dialogNamed(*moorwick, "^Moorwick Settings$", window), settings) << textOf(log);
    shoot(settings, "remote-computers-added.png");

    // Selected, its detail shows; a new name sent from the name field is stored.
    click(settings, 120, 85);
    ASSERT_TRUE(waitForProgram([&] {
        click(settings, 420, 93);
        run(xdotool, {"key", "--clearmodifiers", "ctrl+a"});
        run(xdotool, {"type", "--delay", "20", "Lab box"});
        run(xdotool, {"key", "--clearmodifiers", "Return"});
        return waitForProgram([&] { return storedComputers() == "Lab box|machine\n"; }, 5s);
    }, 60s)) << storedComputers() << textOf(log);
    shoot(settings, "remote-computers-renamed.png");

    // "-" asks first; the dialog's confirm removes it and the pane is empty again.
    std::string dialog;
    ASSERT_TRUE(waitForProgram([&] {
        click(settings, 44, 571);
        return !(dialog = dialogNamed(*moorwick, "^Remove", settings)).empty();
    }, 30s)) << textOf(log);
    shoot(dialog, "remote-computers-remove-dialog.png");
    ASSERT_TRUE(waitForProgram([&] {
        const auto [width, height] = sizeOf(dialog);
        if (width > 0) click(dialog, width - 60, height - 32);
        return waitForProgram([&] { return storedComputers().empty(); }, 3s);
    }, 60s)) << textOf(log);
    EXPECT_TRUE(logged(log, " removed")) << textOf(log);
    shoot(settings, "remote-computers-removed.png");

    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
}

// A stored computer whose host key this home never trusted: its connect at start stops at the
// key, so its detail in the pane offers Sign In…; the answer typed in the sign-in terminal lets
// ssh trust the key, the sheet closes by itself and the computer connects.
TEST_F(MoorwickRemoteComputerTests, AStoredComputerIsSignedInToFromItsDetail) {
    if (auto why = TestMachine::unavailable()) GTEST_SKIP() << *why;
    TestMachine machine;
    const MachineID id = storeComputer(machine);
    neverMeetItsHostKey(machine);
    const fs::path log = output / "moorwick-detail-sign-in.log";
    fs::remove(log);
    std::optional<Child> moorwick;
    startSeeingTheHomesSSH(moorwick, log);
    ASSERT_TRUE(moorwick);
    const std::string window = windowOnceIndexed(*moorwick, log);
    ASSERT_FALSE(window.empty()) << textOf(log);
    // The computer is connected to only once the first index pass is over, and its connect meets
    // the host key later still: its line is waited for with the patience of a connect.
    ASSERT_TRUE(logged(log, id.rawValue() + " needs a person", 90s)) << textOf(log);
    const std::string settings = remoteComputersPane(*moorwick, window, log);
    ASSERT_FALSE(settings.empty());

    // The computer's row shows its detail; its connection row holds Sign In… and Disconnect.
    click(settings, 120, 85);
    waitForProgram([&] { return coloursIn(settings, signInX - 30, signInY - 10, 60, 20) > 8; }, 10s);
    shoot(settings, "remote-computers-detail-needs-sign-in.png");
    std::string signIn;
    ASSERT_TRUE(waitForProgram([&] {
        click(settings, 120, 85);
        click(settings, signInX, signInY);
        return waitForProgram([&] { return !(signIn = dialogNamed(*moorwick, "^Sign In$", settings)).empty(); }, 3s);
    }, 60s)) << textOf(log);
    ASSERT_TRUE(waitForProgram([&] { return coloursIn(signIn, 30, 110, 560, 40) > 8; }, 30s)) << "ssh asked nothing";
    shoot(signIn, "remote-computers-detail-sign-in.png");
    giveKeyboardTo(signIn);
    run(xdotool, {"type", "--delay", "20", "yes"});
    run(xdotool, {"key", "--clearmodifiers", "Return"});
    const bool closed = waitForProgram([&] { return dialogNamed(*moorwick, "^Sign In$", settings).empty(); }, 60s);
    if (!closed) shoot(signIn, "remote-computers-detail-sign-in-stayed.png");
    ASSERT_TRUE(closed) << textOf(log);
    EXPECT_NE(textOf(home / ".ssh" / "known_hosts").find("ssh-ed25519"), std::string::npos);

    // Signed in, the computer connects and its detail says so.
    ASSERT_TRUE(logged(log, id.rawValue() + " connected", 90s)) << textOf(log);
    shoot(settings, "remote-computers-detail-signed-in.png");

    moorwick->signal(SIGTERM);
    EXPECT_EQ(moorwick->waitForExit(60s), std::optional<int>(0)) << textOf(log);
}

}  // namespace
}  // namespace kestrow::testing
