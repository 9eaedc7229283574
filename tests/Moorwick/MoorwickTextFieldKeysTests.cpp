#include "tests/Moorwick/MoorwickFixtureHome.h"

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Ctrl+Shift+Z in the editor's find field and in the switcher's search undoes what was typed
// there and, pressed again, leaves it undone (a field of Qt's own would take the second press for
// its redo): what is typed next is the whole query, and it finds what it names.
TEST_F(MoorwickFixtureHomeTests, TheUndoKeyUndoesTheTypingOfTheFindFieldAndTheSwitchersSearch) {
    const std::string appID = "2b1a0f9e-8d7c-4b6a-9e5d-4c3b2a1f0e9d";
    const std::string notesID = "4f3e2d1c-0b9a-4f8e-9d7c-6b5a4f3e2d1c";
    writeTwoFolderHome(appID);
    std::string lines;
    for (int n = 1; n <= 12; ++n) lines += "line " + std::to_string(n) + "\n";
    const fs::path file = home / "work" / "app" / "lines.txt";
    std::ofstream(file) << lines;
    const fs::path log = output / "moorwick-field-keys.log";
    fs::remove(log);
    Child moorwick(KESTROW_MOORWICK_PROGRAM, {}, environment, log);
    const std::string window = windowWithAppInFront(moorwick, log, appID);
    ASSERT_FALSE(window.empty());
    const auto type = [&](const std::string& keys) {
        giveKeyboardTo(window);
        run(xdotool, {"type", "--delay", "40", keys});
    };
    const auto key = [&](const std::string& keys) {
        giveKeyboardTo(window);
        run(xdotool, {"key", "--clearmodifiers", keys});
    };
    const auto undoneTwice = [&](const std::string& typed) {
        type(typed);
        key("ctrl+shift+z");
        key("ctrl+shift+z");
    };

    // The find field: "line 7" alone finds its line, chosen in the text; closed, the editor
    // types over it.
    ASSERT_TRUE(press(window, "ctrl+shift+p", [&] { return waitForProgram([&] { return !isTerminalAt(window, 1300, 250); }, 2s); }))
        << "no finder" << textOf(log);
    type("lines");
    key("Return");
    ASSERT_TRUE(waitForProgram([&] { return isTerminalAt(window, 1300, 250); }, 20s)) << "the finder stayed";
    // The bar stands over the editor's top right corner.
    const auto findBar = [&] { return digestOf(window, 1060, 540, 360, 35); };
    const std::string unsearched = findBar();
    ASSERT_TRUE(press(window, "ctrl+shift+f", [&] { return findBar() != unsearched; })) << "no find bar";
    undoneTwice("zzz");
    type("line 7");
    shoot(window, "field-keys-find.png");
    key("Escape");
    type("@");
    const auto content = [&] { return textOf(file); };
    std::string typed = lines;
    typed.replace(typed.find("line 7\n"), 6, "@");
    EXPECT_TRUE(waitForProgram([&] {
        key("ctrl+shift+s");
        return waitForProgram([&] { return content() != lines; }, 3s);
    }, 30s));
    EXPECT_EQ(content(), typed) << "the find field did not find \"line 7\" alone";

    // The switcher: "meeting" alone chooses the notes' session, which resumes.
    const fs::path notesLaunched = home / ".claude" / "launched" / (notesID + ".args");
    const std::string under = colourAt(window, 900, 300);
    ASSERT_TRUE(press(window, "ctrl+shift+k", [&] { return colourAt(window, 900, 300) != under; })) << "no switcher";
    undoneTwice("zzz");
    type("meeting");
    shoot(window, "field-keys-switcher.png");
    key("Return");
    EXPECT_TRUE(waitForProgram([&] { return fs::exists(notesLaunched); }, 30s)) << "the switcher's search was not \"meeting\"" << textOf(log);
    EXPECT_TRUE(waitForProgram([&] { return titleOf(window).find("Summarise the meeting notes") == 0; })) << titleOf(window);

    moorwick.signal(SIGTERM);
    EXPECT_EQ(moorwick.waitForExit(30s), std::optional<int>(0)) << textOf(log);
}

}  // namespace
}  // namespace kestrow::testing
