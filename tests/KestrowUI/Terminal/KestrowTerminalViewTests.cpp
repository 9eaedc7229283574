/*
 * Pins down how a terminal view turns what programs and people give it into bytes, text, opened
 * links and notices. Tables of inputs and results cover the static functions that parse clipboard
 * payloads, encode Return, escape shell words and split a line into cells. Tests with a live view
 * feed it terminal output directly and then click it, drop on it or grab its picture, so no
 * program has to run. Those that click or paint first wait until the window is exposed. The notice
 * test moves a manual clock, so its seconds take no real time.
 */
#include "KestrowUI/Terminal/KestrowTerminalView.h"

#include "KestrowUI/Common/MachineFileDrag.h"
#include "KestrowUI/Terminal/ClipboardRequest.h"
#include "KestrowUI/Terminal/ProgramCopies.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "tests/support/ManualAwaitableClock.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QUrl>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Records what the view hands over for the program.
struct Typed final : TerminalViewDelegate {
    std::string sent;
    std::vector<std::string> links;
    void sizeChanged(TerminalView&, int, int) override {}
    void send(TerminalView&, std::span<const std::uint8_t> data) override { sent.append(data.begin(), data.end()); }
    void requestOpenLink(TerminalView& view, const std::string& link, const std::map<std::string, std::string>&) override {
        links.push_back(link);
        // The delegate is handed the base type, so the flag is set only after a cast shows that
        // the view is a KestrowTerminalView.
        if (auto* own = dynamic_cast<KestrowTerminalView*>(&view)) own->linkWasRequested = true;
    }
    void bell(TerminalView&) override {}
};

TEST(ClipboardRequests, OnlyAStrictCopyToTheClipboardCopies) {
    struct Case {
        std::string payload;
        ClipboardRequest expected;
    };
    // A payload is a list of selections, a semicolon, then base64 or a question mark. A copy needs
    // "c" among the selections or an empty list, so "pc" copies and "p" alone does not, while a
    // query is recognised for either. The base64 is strict: a line break, a space or a trailing
    // semicolon turns the whole payload down.
    const Case cases[] = {
        {"c;aGVsbG8=", {ClipboardRequest::Copy{"hello"}}},
        {";aGVsbG8=", {ClipboardRequest::Copy{"hello"}}},
        {"pc;aGVsbG8=", {ClipboardRequest::Copy{"hello"}}},
        {"p;aGVsbG8=", {}},
        {"c;?", {ClipboardRequest::Query{}}},
        {"p;?", {ClipboardRequest::Query{}}},
        {"c;aGVs\nbG8=", {}},
        {"c;aGVs bG8=", {}},
        {"c;", {}},
        {"c;aGVsbG8=;", {}},
        {"", {}},
        {"c", {}},
        {"c;/w==", {}},  // 0xFF is no UTF-8
        {"c;@@@@", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClipboardRequest::parse(bytes(c.payload)), c.expected) << c.payload;
    }
}

TEST(KestrowTerminalViews, ReturnWithModifiersHasItsOwnBytes) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        bool meta;
        std::optional<std::string> bytes;
    };
    // The number after "13;" is 1 plus 1 for Shift, 2 for Alt and 4 for Control, so Control+Shift
    // gives 1 + 4 + 1 = 6. Alt counts only when it acts as Meta: without that, Shift+Alt gives 2
    // and Alt alone gives no bytes. The keypad flag changes nothing, and Qt's Meta modifier rules
    // the encoding out even with Shift.
    const Case cases[] = {
        {Qt::Key_Return, Qt::NoModifier, true, std::nullopt},
        {Qt::Key_Return, Qt::AltModifier, false, std::nullopt},
        {Qt::Key_Return, Qt::ShiftModifier | Qt::AltModifier, false, "\x1b[13;2u"},
        {Qt::Key_Return, Qt::AltModifier, true, "\x1b[13;3u"},
        {Qt::Key_Enter, Qt::ShiftModifier | Qt::AltModifier | Qt::KeypadModifier, true, "\x1b[13;4u"},
        {Qt::Key_Return, Qt::ControlModifier, true, "\x1b[13;5u"},
        {Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, true, "\x1b[13;6u"},
        {Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier, true, "\x1b[13;7u"},
        {Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier, true, "\x1b[13;8u"},
        {Qt::Key_Return, Qt::MetaModifier | Qt::ShiftModifier, true, std::nullopt},
        {Qt::Key_A, Qt::ShiftModifier, true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KestrowTerminalView::returnBytes(c.key, c.modifiers, c.meta), c.bytes) << c.key << " " << c.modifiers;
    }
}

TEST(KestrowTerminalViews, ShellWordsEscapeSpecialsAndQuoteControlCharacters) {
    // One control character switches the whole word from backslashes to $'...', where only quotes
    // and backslashes still need one. A backslash before a line break would not do, since a shell
    // drops both. In "\x0abreak" the shell reads at most two hex digits, so the "b" stays text.
    // The last input is split into two literals because C++ would otherwise take the "2" into the
    // hex escape.
    const std::pair<std::string, std::string> cases[] = {
        {"/tmp/a file (1).txt", "/tmp/a\\ file\\ \\(1\\).txt"},
        {"x!\"#$&'*;<>?[\\]`{|}~", "x\\!\\\"\\#\\$\\&\\'\\*\\;\\<\\>\\?\\[\\\\\\]\\`\\{\\|\\}\\~"},
        {"%+,-./:=@^_é", "%+,-./:=@^_é"},
        {"evil\rrm -rf ~", "$'evil\\x0drm -rf ~'"},
        {"a\x1b[31mb", "$'a\\x1b[31mb'"},
        {"tab\there 'q' \\", "$'tab\\x09here \\'q\\' \\\\'"},
        {"line\nbreak", "$'line\\x0abreak'"},
        {"c1\xc2\x9b" "2J", "$'c1\\u009b2J'"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(KestrowTerminalView::shellEscaped(text), escaped) << text;
}

TEST(KestrowTerminalViews, CellsOfALineLeaveTheSecondHalfOfWideCharactersEmpty) {
    EXPECT_EQ(KestrowTerminalView::columnsOf("a界b", {1, 2, 0, 1, 1}),
              (std::vector<std::string>{"a", "界", "", "b", " "}));
    // With no text left, even a zero width that follows no wide character reads as a blank, not as
    // an empty second half.
    EXPECT_EQ(KestrowTerminalView::columnsOf("", {1, 0}), (std::vector<std::string>{" ", " "}));
}

TEST(KestrowTerminalViews, DropsTypeEscapedPathsOrAreRefused) {
    KestrowTerminalView view;
    QMimeData local;
    // The folder's closing slash is dropped, paths are joined by a space, and one more space ends
    // the text so that typing can go on.
    local.setUrls({QUrl::fromLocalFile("/tmp/my file (2).txt"), QUrl::fromLocalFile("/srv/data/")});
    EXPECT_EQ(view.dropText(local), "/tmp/my\\ file\\ \\(2\\).txt /srv/data ");

    int refusals = 0;
    // The hook stays set to the end, yet the count stays 1: drags that carry a machine are judged
    // by comparing it with the view's machine and do not call the hook.
    view.refuseDrop = [&] { ++refusals; };
    EXPECT_EQ(view.dropText(local), std::nullopt);
    EXPECT_EQ(refusals, 1);

    const MachineID one = *MachineID::fromRawValue("aaaa");
    const MachineID two = *MachineID::fromRawValue("bbbb");
    QMimeData remote;
    MachineFileDrag::setFiles(remote, {{one, "/home/me/notes.md"}, {one, "/home/me/a b"}});
    EXPECT_EQ(view.dropText(remote), std::nullopt) << "a local terminal refuses another computer's files";
    view.machine = one;
    EXPECT_EQ(view.dropText(remote), "/home/me/notes.md /home/me/a\\ b ");
    QMimeData mixed;
    // One file from another machine refuses the whole drop; "/a" is not typed on its own.
    MachineFileDrag::setFiles(mixed, {{one, "/a"}, {two, "/b"}});
    EXPECT_EQ(view.dropText(mixed), std::nullopt);
    QMimeData malformed;
    malformed.setData(MachineFileDrag::type, "{not json");
    EXPECT_TRUE(MachineFileDrag::files(malformed).empty());
    // Here the JSON is sound but the machine's ID is not, and the result is the same empty list.
    malformed.setData(MachineFileDrag::type, R"([{"machine":"NOT AN ID","path":"/a"}])");
    EXPECT_TRUE(MachineFileDrag::files(malformed).empty());
    EXPECT_EQ(refusals, 1);
}

TEST(KestrowTerminalViews, ControlClickOpensAFileNameFoundAcrossASoftWrap) {
    KestrowTerminalView view;
    view.resize(200, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto typed = std::make_shared<Typed>();
    view.setDelegate(typed);
    const int columns = view.columns();
    // The name's second part takes 12 cells, so a wider row holds it with a blank after it. The
    // bound also keeps columns - 8 from going negative before its cast to an unsigned size.
    ASSERT_GT(columns, 12);
    // "see src/module/file.cpp" wrapped so the name breaks over two rows.
    const std::string lead(static_cast<std::size_t>(columns - 8), 'x');
    // The lead and a space leave 7 cells in the first row, which take "src/mod"; "ule/file.cpp"
    // goes on in row 1, and "next line" is row 2 after a real line break.
    view.feed(lead + " src/module/file.cpp\r\nnext line\r\n");
    std::vector<std::string> opened;
    view.openLink = [&](const std::string& link) {
        opened.push_back(link);
        return true;
    };
    // Half a cell is added so that the point lies well inside its cell and rounding cannot move it
    // to a neighbour.
    const auto cellCentre = [&](int column, int row) {
        return QPoint(static_cast<int>((column + 0.5) * view.cellSize().width()),
                      static_cast<int>((row + 0.5) * view.cellSize().height()));
    };
    EXPECT_EQ(view.wordAt(cellCentre(columns - 2, 0)), "src/module/file.cpp");
    EXPECT_EQ(view.wordAt(cellCentre(3, 1)), "src/module/file.cpp");
    EXPECT_EQ(view.wordAt(cellCentre(1, 2)), "next") << "an unwrapped line is not joined to the one before";

    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, cellCentre(3, 1));
    EXPECT_EQ(opened, std::vector<std::string>{"src/module/file.cpp"});
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, cellCentre(3, 1));
    QTest::mouseDClick(&view, Qt::LeftButton, Qt::ControlModifier, cellCentre(3, 1));
    EXPECT_EQ(opened.size(), 1u) << "a plain click and a double-click open nothing";
}

TEST(KestrowTerminalViews, AThemedTerminalPaintsItsBackgroundAndPalette) {
    KestrowTerminalView view;
    view.resize(520, 200);
    TerminalViewRegistry::install(TerminalTheme::presets()[2], view);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.feed(std::string_view("\x1b[1;32m~/work/app\x1b[0m $ ls --color\r\n"
                               "\x1b[34mbuild\x1b[0m  \x1b[32mrun.sh\x1b[0m  README.md  \x1b[31m\x1b[7m conflict \x1b[0m\r\n"
                               "\x1b[90m# a faint comment\x1b[0m\r\n$ "));
    QCoreApplication::processEvents();
    const QImage image = view.grab().toImage();
    const auto directory = std::filesystem::path(::testing::TempDir()) / "screenshots";
    std::filesystem::create_directories(directory);
    image.save(QString::fromStdString((directory / "themed-terminal.png").string()));
    const ThemeColor background = TerminalTheme::presets()[2].background;
    // The few short lines stay at the upper left, so a pixel 3 in from the bottom right corner
    // shows background alone.
    EXPECT_EQ(image.pixelColor(image.width() - 3, image.height() - 3), QColor(background.red, background.green, background.blue));
}

TEST(ProgramCopiesTest, ANoticeStaysFourSecondsAfterTheLastCopy) {
    ManualAwaitableClock clock;
    auto copies = std::make_shared<ProgramCopies>(clock);
    const ExecutionID a = ExecutionID::random();
    const ExecutionID b = ExecutionID::random();
    int told = 0;
    // A tracking reports one change and is then spent, so it is set up again before the second
    // copy.
    withObservationTracking([&] { (void)copies->latest(); }, [&] { ++told; });
    copies->note(a, 5);
    EXPECT_EQ(copies->latest(), (ProgramCopy{a, 5, 1}));
    withObservationTracking([&] { (void)copies->latest(); }, [&] { ++told; });
    clock.advance(3s);
    copies->note(a, 5);
    // The serial is what tells two copies with the same execution and length apart.
    EXPECT_EQ(copies->latest(), (ProgramCopy{a, 5, 2}));
    EXPECT_EQ(told, 2) << "an equal copy is a new notice";
    // This is 6 s after the first copy but 3 s after the second: a wait still counted from the
    // first would have ended at 4 s.
    clock.advance(3s);
    ASSERT_TRUE(copies->latest());
    clock.advance(1s);
    EXPECT_FALSE(copies->latest()) << "gone 4 s after the second copy";
    copies->note(a, 1);
    copies->note(b, 2);
    // There is one place for a notice, so a copy by another execution replaces the one shown.
    EXPECT_EQ(copies->latest()->execution, b);
    // The copies go while a notice is still waiting to expire, and events are then processed while
    // the clock is still alive.
    copies.reset();
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace kestrow
