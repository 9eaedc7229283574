#include "KestrowUI/Terminal/CellFill.h"
#include "KestrowUI/Terminal/TerminalFindBar.h"
#include "KestrowUI/Terminal/TerminalView.h"
#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QTest>

#include <thread>

namespace kestrow {
namespace {

using ::testing::ElementsAre;

struct RecordingDelegate : TerminalViewDelegate {
    std::vector<std::pair<int, int>> sizes;
    std::string sent;
    std::vector<std::string> links;
    int bells = 0;

    void sizeChanged(TerminalView&, int columns, int rows) override { sizes.emplace_back(columns, rows); }
    void send(TerminalView&, std::span<const std::uint8_t> bytes) override { sent.append(bytes.begin(), bytes.end()); }
    void requestOpenLink(TerminalView&, const std::string& link, const std::map<std::string, std::string>&) override {
        links.push_back(link);
    }
    void bell(TerminalView&) override { ++bells; }
};

QFont testFont() {
    QFont font("DejaVu Sans Mono");
    font.setPixelSize(14);
    return font;
}

// A view of exactly `columns` × `rows` cells in a known font.
struct ViewFixture {
    TerminalView view;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();

    ViewFixture(int columns, int rows) {
        view.setDelegate(delegate);
        view.setTerminalFont(testFont());
        view.resize(static_cast<int>(view.cellSize().width() * columns), static_cast<int>(view.cellSize().height() * rows));
        view.show();  // a hidden widget hears of its size only when shown
        QApplication::processEvents();
    }

    QPoint cellCentre(int column, int row) const {
        return QPoint(static_cast<int>((column + 0.5) * view.cellSize().width()), static_cast<int>((row + 0.5) * view.cellSize().height()));
    }
    QPoint cellLeftEdge(int column, int row) const {
        return QPoint(static_cast<int>(column * view.cellSize().width()) + 1, static_cast<int>((row + 0.5) * view.cellSize().height()));
    }
    // Whether a pixel of the cell has about the colour (a glyph drawn in it, smoothed at its edges).
    static bool cellHas(const QImage& image, QRect cell, QColor color) {
        for (int y = cell.top(); y <= cell.bottom(); ++y) {
            for (int x = cell.left(); x <= cell.right(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (std::abs(pixel.red() - color.red()) <= 24 && std::abs(pixel.green() - color.green()) <= 24 &&
                    std::abs(pixel.blue() - color.blue()) <= 24) {
                    return true;
                }
            }
        }
        return false;
    }
    QRect cellRect(int column, int row) const {
        return QRect(static_cast<int>(column * view.cellSize().width()), static_cast<int>(row * view.cellSize().height()),
                     static_cast<int>(view.cellSize().width()), static_cast<int>(view.cellSize().height()));
    }
};

TEST(TerminalView, DrawsTheCellsInTheirColours) {
    ViewFixture fixture(12, 3);
    auto& view = fixture.view;
    std::array<TerminalRgb16, 16> palette;
    for (std::size_t index = 0; index < palette.size(); ++index) {
        palette[index] = {static_cast<std::uint16_t>(0x1010 * index), 0x2020, static_cast<std::uint16_t>(0xffff - 0x1010 * index)};
    }
    view.setAnsiPalette(palette);
    view.setNativeBackgroundColor(QColor(10, 20, 30));
    view.setNativeForegroundColor(QColor(200, 210, 220));
    view.setCaretColor(QColor(255, 0, 128));
    view.setSelectedTextBackgroundColor(QColor(0, 90, 0));
    view.feed("\x1b[41m  \x1b[0m \x1b[48;2;1;2;3;38;5;15mX\x1b[0m \x1b[7mI\x1b[0m\r\n"
              "plain \x1b[48;5;4m \x1b[0m \x1b[2mF\x1b[0m\r\nab");
    const QImage image = view.grab().toImage();
    const auto at = [&](int column, int row) { return image.pixelColor(fixture.cellLeftEdge(column, row)); };

    EXPECT_EQ(at(0, 0), QColor(0x10, 0x20, 0xef)) << "palette colour 1 as background, its 16-bit channels cut to 8";
    EXPECT_EQ(at(1, 0), QColor(0x10, 0x20, 0xef));
    EXPECT_EQ(at(2, 0), QColor(10, 20, 30)) << "the native background";
    EXPECT_EQ(at(3, 0), QColor(1, 2, 3)) << "a direct colour";
    EXPECT_TRUE(ViewFixture::cellHas(image, fixture.cellRect(3, 0), QColor(0xf0, 0x20, 0x0f))) << "the glyph in palette colour 15";
    EXPECT_EQ(at(5, 0), QColor(200, 210, 220)) << "inverse: the foreground as background";
    EXPECT_EQ(at(6, 1), QColor(0x40, 0x20, 0xbf)) << "palette colour 4";
    EXPECT_TRUE(ViewFixture::cellHas(image, fixture.cellRect(0, 1), QColor(200, 210, 220))) << "text in the native foreground";
    EXPECT_TRUE(ViewFixture::cellHas(image, fixture.cellRect(8, 1), QColor(105, 115, 125))) << "faint: halfway to the background";
    EXPECT_FALSE(ViewFixture::cellHas(image, fixture.cellRect(8, 1), QColor(200, 210, 220)));

    // The unfocused cursor is an outline in the caret colour around its cell.
    view.clearFocus();
    const QImage unfocused = view.grab().toImage();
    const QRect cursorCell = fixture.cellRect(2, 2);
    EXPECT_EQ(unfocused.pixelColor(cursorCell.topLeft()), QColor(255, 0, 128));
    EXPECT_EQ(unfocused.pixelColor(cursorCell.center()), QColor(10, 20, 30));

    // Selected cells take the selection colours.
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, fixture.cellLeftEdge(0, 1));
    QTest::mouseMove(&view, fixture.cellLeftEdge(3, 1));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, fixture.cellLeftEdge(3, 1));
    const QImage selected = view.grab().toImage();
    EXPECT_EQ(selected.pixelColor(fixture.cellLeftEdge(1, 1)), QColor(0, 90, 0));
    EXPECT_EQ(selected.pixelColor(fixture.cellLeftEdge(5, 1)), QColor(10, 20, 30));
}

// Block elements fill their cells edge to edge, so a column of full blocks at a text size whose
// cells are no whole number of pixels high shows no seam between the rows.
TEST(TerminalView, BlockElementsMeetWithoutSeams) {
    const QRect cell(10, 20, 8, 16);
    struct Case {
        char32_t character;
        std::vector<QRect> rects;
        qreal opacity;
    };
    for (const Case& c : {Case{0x2588, {cell}, 1}, Case{0x2580, {QRect(10, 20, 8, 8)}, 1}, Case{0x2582, {QRect(10, 32, 8, 4)}, 1},
                          Case{0x258C, {QRect(10, 20, 4, 16)}, 1}, Case{0x2590, {QRect(14, 20, 4, 16)}, 1},
                          Case{0x2592, {cell}, 0.5}, Case{0x259A, {QRect(10, 20, 4, 8), QRect(14, 28, 4, 8)}, 1}}) {
        const auto fill = cellFill(c.character, cell);
        ASSERT_TRUE(fill) << std::hex << static_cast<int>(c.character);
        EXPECT_EQ(fill->rects, c.rects) << std::hex << static_cast<int>(c.character);
        EXPECT_EQ(fill->opacity, c.opacity);
    }
    EXPECT_FALSE(cellFill(U'#', cell));
    EXPECT_FALSE(cellFill(0x25A0, cell)) << "geometric shapes are the font's";

    TerminalView view;
    QFont font("DejaVu Sans Mono");
    font.setPointSizeF(17.3);
    view.setTerminalFont(font);
    view.setNativeBackgroundColor(QColor(0, 0, 0));
    view.setNativeForegroundColor(QColor(255, 255, 255));
    view.resize(static_cast<int>(view.cellSize().width() * 6), static_cast<int>(view.cellSize().height() * 6));
    view.show();
    QApplication::processEvents();
    view.feed("\x1b[?25l\u2588\u2588\r\n\u2588\u2588\r\n\u2588\u2588\r\n\u2588\u2588");
    const QImage image = view.grab().toImage();
    kestrow::testing::saveGrab(view, "terminal-blocks.png");
    const int x = static_cast<int>(view.cellSize().width());
    for (int y = 0; y < static_cast<int>(view.cellSize().height() * 4) - 1; ++y) {
        EXPECT_EQ(image.pixelColor(x, y), QColor(255, 255, 255)) << "a seam at y " << y << " (cells "
                                                                 << view.cellSize().height() << " high)";
    }
}

// Which pixels of a cell a drawn character covers, as rows of '#' and '.'.
std::vector<std::string> coveredPixels(char32_t character, QSize size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::black);
    {
        QPainter painter(&image);
        const auto fill = cellFill(character, QRect(QPoint(0, 0), size));
        if (fill) TerminalView::paintCellFill(painter, *fill, Qt::white);
    }
    std::vector<std::string> rows;
    for (int y = 0; y < size.height(); ++y) {
        std::string row;
        for (int x = 0; x < size.width(); ++x) row += qGray(image.pixel(x, y)) > 96 ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// Box drawing meets its neighbours: every arm reaches its edge on the same column or row as the
// arms of the cell beside it, and a corner or junction leaves no gap in its middle.
TEST(TerminalView, BoxDrawingMeetsItsNeighboursEdgeToEdge) {
    const QSize size(9, 18);
    const auto horizontal = coveredPixels(U'─', size), vertical = coveredPixels(U'│', size);
    const int lineRow = static_cast<int>(std::find(horizontal.begin(), horizontal.end(), std::string(9, '#')) - horizontal.begin());
    ASSERT_LT(lineRow, size.height()) << "─ spans its cell";
    const int lineColumn = static_cast<int>(vertical[0].find('#'));
    for (const std::string& row : vertical) EXPECT_EQ(row, vertical[0]) << "│ runs top to bottom in one column";
    EXPECT_EQ(std::count(vertical[0].begin(), vertical[0].end(), '#'), 1);

    const auto reaches = [&](const std::vector<std::string>& cell, bool up, bool right, bool down, bool left) {
        EXPECT_EQ(cell.front()[lineColumn] == '#', up);
        EXPECT_EQ(cell[lineRow].back() == '#', right);
        EXPECT_EQ(cell.back()[lineColumn] == '#', down);
        EXPECT_EQ(cell[lineRow].front() == '#', left);
    };
    struct Case {
        char32_t character;
        bool up, right, down, left;
    };
    for (const Case& c : {Case{U'┌', false, true, true, false}, Case{U'┘', true, false, false, true}, Case{U'┼', true, true, true, true},
                          Case{U'├', true, true, true, false}, Case{U'╭', false, true, true, false}, Case{U'╯', true, false, false, true},
                          Case{U'╶', false, true, false, false}, Case{U'╵', true, false, false, false}}) {
        SCOPED_TRACE(std::string(QString::fromUcs4(&c.character, 1).toStdString()));
        const auto cell = coveredPixels(c.character, size);
        reaches(cell, c.up, c.right, c.down, c.left);
        const bool rounded = c.character == U'╭' || c.character == U'╯';
        if (!rounded) {
            EXPECT_EQ(cell[lineRow][lineColumn], '#') << "the middle is covered where the arms meet";
        }
    }
    // A heavy line is thicker than a light one and sits on the same middle.
    const auto heavy = coveredPixels(U'━', size);
    EXPECT_EQ(heavy[lineRow], std::string(9, '#'));
    EXPECT_GT(std::count(heavy.begin(), heavy.end(), std::string(9, '#')), 1);

    // A double line is two lines; its corners close with no stray pixel inside them.
    const auto doubled = coveredPixels(U'═', size);
    EXPECT_EQ(std::count(doubled.begin(), doubled.end(), std::string(9, '#')), 2);
    const auto corner = coveredPixels(U'╔', size);
    const auto crossing = coveredPixels(U'╬', size);
    int cornerRows = 0;
    for (const std::string& row : corner) cornerRows += row.back() == '#';
    EXPECT_EQ(cornerRows, 2) << "╔ meets ═ on its right with both lines";
    EXPECT_EQ(corner.back(), crossing.back()) << "╔ and ╬ meet ║ below with the same two columns";
    EXPECT_EQ(corner[lineRow][lineColumn], '.') << "the inside of a double corner is empty";

    // Dashes leave gaps within the cell but never past its edge.
    const auto dashes = coveredPixels(U'┄', size);
    EXPECT_NE(dashes[lineRow], std::string(9, '#'));
    EXPECT_EQ(dashes[lineRow].find("##") != std::string::npos, true);
    // Every character of the range is drawn here.
    for (char32_t character = 0x2500; character <= 0x257F; ++character) {
        const auto fill = cellFill(character, QRect(QPoint(0, 0), size));
        ASSERT_TRUE(fill) << std::hex << static_cast<int>(character);
        EXPECT_FALSE(fill->rects.empty() && fill->path.isEmpty()) << std::hex << static_cast<int>(character);
        for (const QRect& rect : fill->rects) {
            EXPECT_TRUE(QRect(QPoint(0, 0), size).contains(rect)) << std::hex << static_cast<int>(character);
        }
    }
}

// A frame drawn by a program, as the agents draw their input boxes: at a size whose cells are
// no whole number of pixels, its sides run without a seam and its top meets its corners.
TEST(TerminalView, ABoxFrameHasNoSeamsBetweenRowsOrCells) {
    TerminalView view;
    QFont font("DejaVu Sans Mono");
    font.setPointSizeF(17.3);
    view.setTerminalFont(font);
    view.setNativeBackgroundColor(QColor(0, 0, 0));
    view.setNativeForegroundColor(QColor(255, 255, 255));
    view.resize(static_cast<int>(view.cellSize().width() * 36), static_cast<int>(view.cellSize().height() * 6));
    view.show();
    QApplication::processEvents();
    // Beside the frame, the other kinds of line, for the eye.
    view.feed("\x1b[?25l╭────╮ ┌─┬─┐ ┏━┳━┓ ╔═╦═╗ ╒╤╕ ┄┈╌\r\n│    │ ├─┼─┤ ┣━╋━┫ ╠═╬═╣ ╞╪╡ ╱╲╳\r\n│    │ └─┴─┘ ┗━┻━┛ ╚═╩═╝ ╘╧╛ ╴╶╼\r\n╰────╯ ▀▄█▌▐░▒▓ ┆┊╎ ╓╥╖ ╙╨╜");
    const QImage image = view.grab().toImage();
    kestrow::testing::saveGrab(view, "terminal-box-frame.png");
    const qreal width = view.cellSize().width(), height = view.cellSize().height();
    const auto lit = [&](int x, int y) { return qGray(image.pixel(x, y)) > 96; };
    const auto rowLit = [&](int y, int fromX, int toX) {
        for (int x = fromX; x < toX; ++x) {
            if (!lit(x, y)) return false;
        }
        return true;
    };
    // The left side: one column lit on every pixel row from the first row's middle to the last's.
    int side = -1;
    for (int x = 0; x < static_cast<int>(width); ++x) {
        if (lit(x, static_cast<int>(height * 1.5))) side = x;
    }
    ASSERT_GE(side, 0);
    for (int y = static_cast<int>(height); y < static_cast<int>(height * 3); ++y) EXPECT_TRUE(lit(side, y)) << "a seam at y " << y;
    // The top: lit across every cell from the first ─ to the last.
    int top = -1;
    for (int y = 0; y < static_cast<int>(height); ++y) {
        if (rowLit(y, static_cast<int>(width * 1), static_cast<int>(width * 5))) top = y;
    }
    EXPECT_GE(top, 0) << "the top line has a gap between cells";
}

TEST(TerminalView, KeepsLongRunsOfTextOnTheGridOfCells) {
    ViewFixture fixture(80, 2);
    auto& view = fixture.view;
    view.setNativeForegroundColor(Qt::white);
    view.setNativeBackgroundColor(Qt::black);
    view.feed(std::string(70, 'M') + "\r\n" + std::string(69, ' ') + "M");
    const QImage image = view.grab().toImage();
    // The 70th character of the run stands where the 70th of the row below stands alone.
    for (const int row : {0, 1}) {
        EXPECT_TRUE(ViewFixture::cellHas(image, fixture.cellRect(69, row), Qt::white)) << row;
        EXPECT_FALSE(ViewFixture::cellHas(image, fixture.cellRect(71, row), Qt::white)) << row;
    }
}

TEST(TerminalView, CopiesASoftWrappedLineAsOneLine) {
    ViewFixture fixture(10, 4);
    auto& view = fixture.view;
    view.feed("hello-wrapped-world-text\r\nnext line");
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, fixture.cellLeftEdge(0, 0));
    QTest::mouseMove(&view, fixture.cellLeftEdge(2, 3));
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, fixture.cellLeftEdge(2, 3));
    view.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "hello-wrapped-world-text\nne");

    // A double click takes the word, across the wrap; a third click the whole logical line; Shift
    // with a click extends what is selected.
    QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, fixture.cellCentre(1, 1));
    EXPECT_EQ(view.selectedText(), "hello-wrapped-world-text");
    QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, fixture.cellCentre(6, 3));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, fixture.cellCentre(6, 3));
    EXPECT_EQ(view.selectedText(), "next line\n");
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, fixture.cellLeftEdge(5, 0));
    EXPECT_FALSE(view.hasSelection());
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ShiftModifier, fixture.cellLeftEdge(2, 1));
    EXPECT_EQ(view.selectedText(), "-wrappe");
}

TEST(TerminalView, TellsItsDelegateOfSizeKeysBellsAndLinks) {
    ViewFixture fixture(20, 5);
    auto& view = fixture.view;
    auto& delegate = *fixture.delegate;
    ASSERT_EQ(delegate.sizes, (std::vector<std::pair<int, int>>{{20, 5}}));
    EXPECT_EQ(view.columns(), 20);

    // A larger font means fewer cells in the same space.
    QFont larger = testFont();
    larger.setPixelSize(28);
    view.setTerminalFont(larger);
    EXPECT_LT(view.columns(), 20);
    EXPECT_EQ(delegate.sizes.back(), (std::pair{view.columns(), view.rows()}));
    view.setTerminalFont(testFont());

    QTest::keyClick(&view, Qt::Key_A);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_X, Qt::AltModifier);
    view.setOptionAsMeta(false);
    QTest::keyClick(&view, Qt::Key_X, Qt::AltModifier, 0);
    EXPECT_EQ(delegate.sent, "a\x03\x1b[Z\x1b[A\x1bxx");

    delegate.sent.clear();
    view.feed("\x1b[?2004h");
    QGuiApplication::clipboard()->setText("pasted\ntext");
    QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(delegate.sent, "\x1b[200~pasted\rtext\x1b[201~");

    view.feed("\x07");
    EXPECT_EQ(delegate.bells, 1);

    view.feed("\r\n\x1b]8;;https://example.com/\x1b\\link\x1b]8;;\x1b\\ and https://plain.example/x");
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, fixture.cellCentre(1, 1));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, fixture.cellCentre(1, 1));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::ControlModifier, fixture.cellCentre(12, 1));
    EXPECT_THAT(delegate.links, ElementsAre("https://example.com/", "https://plain.example/x"));

    // The delegate is held weakly: once it is gone the view tells nobody and nothing breaks.
    fixture.delegate.reset();
    QTest::keyClick(&view, Qt::Key_B);
    view.feed("\x07");
}

// A key the window's commands hold never types into the program, whichever of "+" or "=" the
// layout reports with Shift held and whichever of them the command names: Qt's own matching
// takes Ctrl+Shift with the "=" key for Ctrl+Shift+= and Ctrl++, never for Ctrl+Shift++.
TEST(TerminalView, AKeyTheWindowsCommandsHoldRunsThemAndNeverReachesTheProgram) {
    struct Case {
        Qt::Key pressed;
        const char* text;
        Qt::Key held;
    };
    for (const Case& c : {Case{Qt::Key_Plus, "+", Qt::Key_Equal}, Case{Qt::Key_Equal, "=", Qt::Key_Plus},
                          Case{Qt::Key_Plus, "+", Qt::Key_Plus}}) {
        QWidget window;
        auto* view = new TerminalView(&window);
        auto delegate = std::make_shared<RecordingDelegate>();
        view->setDelegate(delegate);
        view->resize(200, 100);
        int ran = 0;
        auto* bigger = new QAction("Bigger Text", &window);
        bigger->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | c.held));
        QObject::connect(bigger, &QAction::triggered, [&] { ++ran; });
        window.addAction(bigger);
        window.show();
        view->setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::keyClick(view, c.pressed, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(ran, 1) << c.text;
        EXPECT_EQ(delegate->sent, "") << c.text;
    }
}

TEST(TerminalView, SendsMouseAndWheelToAProgramThatTracksThem) {
    ViewFixture fixture(20, 5);
    auto& view = fixture.view;
    view.feed("\x1b[?1000h\x1b[?1006h");
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, fixture.cellCentre(3, 2));
    QWheelEvent wheel(fixture.cellCentre(3, 2), view.mapToGlobal(fixture.cellCentre(3, 2)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    EXPECT_EQ(fixture.delegate->sent, "\x1b[<0;4;3M\x1b[<0;4;3m\x1b[<65;4;3M");
    EXPECT_FALSE(view.hasSelection());
}

TEST(TerminalView, ScrollsItsOwnScrollbackAndStaysOnItsTextAsOutputArrives) {
    ViewFixture fixture(10, 3);
    auto& view = fixture.view;
    for (int line = 1; line <= 10; ++line) {
        view.feed(std::to_string(line) + "\r\n");
    }
    const auto texts = [&] {
        std::vector<std::string> result;
        for (const auto& line : view.snapshot().lines) {
            result.push_back(line.text);
        }
        return result;
    };
    EXPECT_THAT(texts(), ElementsAre("9", "10", ""));

    QWheelEvent wheel(fixture.cellCentre(1, 1), view.mapToGlobal(fixture.cellCentre(1, 1)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    EXPECT_EQ(view.scrolledBack(), 3u);
    EXPECT_THAT(texts(), ElementsAre("6", "7", "8"));

    view.feed("11\r\n12\r\n");
    EXPECT_THAT(texts(), ElementsAre("6", "7", "8"));
    EXPECT_EQ(view.scrolledBack(), 5u);

    QTest::keyClick(&view, Qt::Key_Q);
    EXPECT_EQ(view.scrolledBack(), 0u);
    EXPECT_THAT(texts(), ElementsAre("11", "12", ""));

    QTest::keyClick(&view, Qt::Key_PageUp, Qt::ShiftModifier);
    EXPECT_THAT(texts(), ElementsAre("9", "10", "11"));
    // The place in the history shows at the right edge: at the live screen nothing, at the top
    // of the history the top, and the bar is the screen's share of all the lines.
    const QSizeF area(100, 300);
    EXPECT_TRUE(TerminalView::historyMarker(area, 100, 0, 10).isEmpty());
    EXPECT_TRUE(TerminalView::historyMarker(area, 0, 0, 10).isEmpty());
    EXPECT_EQ(TerminalView::historyMarker(area, 20, 20, 10).top(), 0);
    EXPECT_EQ(TerminalView::historyMarker(area, 20, 20, 10).height(), 100);
    EXPECT_EQ(TerminalView::historyMarker(area, 20, 10, 10).top(), 100);
    kestrow::testing::saveGrab(view, "terminal-scrolled-back.png");
    QTest::keyClick(&view, Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(view.scrolledBack(), 0u);
    EXPECT_EQ(fixture.delegate->sent, "q");
}

TEST(TerminalView, FindsTextInTheScrollbackAndAcrossWraps) {
    ViewFixture fixture(10, 3);
    auto& view = fixture.view;
    view.feed("an Error here\r\nfine\r\nfine\r\nfine\r\nsecond ERR\xc3\x96R\r\n");
    EXPECT_EQ(view.setSearchText("error"), 2u);  // case and the diacritic folded away
    EXPECT_TRUE(view.findPrevious());
    EXPECT_EQ(view.currentSearchMatch(), 1u);
    EXPECT_TRUE(view.findPrevious());
    EXPECT_EQ(view.currentSearchMatch(), 0u);
    EXPECT_GT(view.scrolledBack(), 0u);  // the first match is in the scrollback, now shown
    const auto visible = view.snapshot().lines;
    EXPECT_TRUE(std::any_of(visible.begin(), visible.end(), [](const auto& line) { return line.text.find("Error") != std::string::npos; }));
    // The current match is drawn highlighted.
    const QImage image = view.grab().toImage();
    const auto row = static_cast<int>(std::find_if(visible.begin(), visible.end(), [](const auto& line) { return line.text.find("Error") != std::string::npos; }) - visible.begin());
    EXPECT_EQ(image.pixelColor(fixture.cellLeftEdge(4, row)), QColor(0xff, 0x8c, 0x00));
    EXPECT_EQ(view.setSearchText(""), 0u);
}

// Edit › Find over a terminal: typed text is found at once, Return and Shift+Return step through
// the matches without a key reaching the program, Escape ends the search and gives the keyboard back.
TEST(TerminalFindBar, FindsAsTypedStepsWithReturnAndGivesTheKeyboardBack) {
    ViewFixture fixture(40, 6);
    auto& view = fixture.view;
    view.feed("make: error 1\r\nok\r\nanother Error\r\n$ ");
    view.activateWindow();
    view.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }, 5000));
    EXPECT_EQ(TerminalFindBar::terminalOf(&view), &view);
    EXPECT_EQ(TerminalFindBar::shownOver(view), nullptr);

    TerminalFindBar& bar = TerminalFindBar::open(view);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar.field()->hasFocus(); }, 5000));
    EXPECT_EQ(TerminalFindBar::terminalOf(bar.field()), &view) << "the field belongs to its terminal";
    EXPECT_EQ(TerminalFindBar::shownOver(view), &bar);
    QTest::keyClicks(bar.field(), "error");
    EXPECT_EQ(view.searchMatchCount(), 2u);
    EXPECT_EQ(bar.count()->text().toStdString(), "1 of 2");
    kestrow::testing::saveGrab(view, "terminal-find.png");
    QTest::keyClick(bar.field(), Qt::Key_Return);
    EXPECT_EQ(bar.count()->text().toStdString(), "2 of 2");
    QTest::keyClick(bar.field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(bar.count()->text().toStdString(), "1 of 2");
    QTest::keyClicks(bar.field(), "zz");
    EXPECT_EQ(bar.count()->text().toStdString(), "No matches");
    EXPECT_TRUE(fixture.delegate->sent.empty()) << "nothing typed in the field reaches the program";

    QTest::keyClick(bar.field(), Qt::Key_Escape);
    EXPECT_EQ(TerminalFindBar::shownOver(view), nullptr);
    EXPECT_EQ(view.searchMatchCount(), 0u);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }, 5000));
    EXPECT_EQ(&TerminalFindBar::open(view), &bar) << "one bar per terminal";
    EXPECT_EQ(TerminalFindBar::countText(3, std::nullopt, true), "3 matches");
    EXPECT_EQ(TerminalFindBar::countText(0, std::nullopt, false), "");
}

TEST(TerminalView, TakesOutputFromAnyThreadInOrder) {
    ViewFixture fixture(40, 5);
    auto& view = fixture.view;
    std::thread producer([&] {
        for (int line = 0; line < 200; ++line) {
            view.feedFromAnyThread(bytesOf("line " + std::to_string(line) + "\r\n"));
        }
    });
    producer.join();
    QTest::qWait(0);
    QApplication::processEvents();
    const auto lines = view.snapshot().lines;
    EXPECT_EQ(lines[3].text, "line 199");
    EXPECT_EQ(view.emulator().scrollbackCount(), 196u);
}

TEST(TerminalView, PaintsAFloodAtMostOnceAFrameAndShowsTheEnd) {
    ViewFixture fixture(80, 24);
    auto& view = fixture.view;
    view.show();
    QApplication::processEvents();
    const int before = view.paintCount();
    QElapsedTimer timer;
    timer.start();
    int line = 0;
    while (timer.elapsed() < 300) {
        view.feed("\x1b[32mflood line " + std::to_string(++line) + "\x1b[0m with some more text after it\r\n");
        QApplication::processEvents();
    }
    const qint64 elapsed = timer.elapsed();
    const int painted = view.paintCount() - before;
    EXPECT_GT(painted, 0);
    EXPECT_LE(painted, elapsed * 60 / 1000 + 2) << line << " lines in " << elapsed << " ms";
    QTest::qWait(50);
    const auto lines = view.snapshot().lines;
    EXPECT_EQ(lines[22].text, "flood line " + std::to_string(line) + " with some more text after it");
}

// Keeps the areas the view repainted on screen, as the backing store saw them.
struct RepaintRecordingView : TerminalView {
    std::vector<QRegion> repainted;
    bool recording = true;

    void paintEvent(QPaintEvent* event) override {
        if (recording) repainted.push_back(event->region());
        TerminalView::paintEvent(event);
    }
};

TEST(TerminalView, RepaintsOnlyTheRowsACursorMoveTouchesAndLeavesNoCursorBehind) {
    RepaintRecordingView view;
    view.setTerminalFont(testFont());
    const QSizeF cell = view.cellSize();
    view.resize(static_cast<int>(cell.width() * 20), static_cast<int>(cell.height() * 6));
    view.show();
    view.feed("\x1b[?12lfirst row\r\nsecond \x1b[1;31mred\x1b[0m row\r\nthird");
    QTest::qWait(50);
    view.recording = false;
    QImage screen = view.grab().toImage();
    view.recording = true;
    view.repainted.clear();
    const auto row = [&](int number) {
        return QRectF(0, number * cell.height(), view.width(), cell.height()).toAlignedRect().adjusted(0, 1, 0, -1);
    };

    struct Step {
        const char* bytes;
        bool onlyTheCursor;
        int untouchedRow;  // for a cursor move: a row it neither left nor entered
        bool pictureBeforeTheFrame = false;  // a grab of the view meanwhile paints nothing on screen
    };
    const Step steps[] = {
        {"\x1b[4;7H", true, 1},       // from the end of "third" down a row
        {"\x1b[1;1H", true, 2},       // up to the corner
        {"\x1b[1;2H", true, 4},       // along its row
        {"X", false, -1},              // text: the whole view
        {"\x1b[6;20H", true, 2},
        {"\x1b[?25l", false, -1},     // hidden: drawn nowhere
        {"\x1b[3;3H", true, 5},       // moved while hidden
        {"\x1b[?25h\x1b[2;8H", false, -1},
        {"\x1b[5;1H", true, 0},
        {"Y", false, -1, true},
        {"\x1b[2;1H", true, 5, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.bytes);
        view.feed(step.bytes);
        if (step.pictureBeforeTheFrame) {
            view.recording = false;
            view.grab();
            view.recording = true;
        }
        QElapsedTimer waited;
        waited.start();
        while (view.repainted.empty() && waited.elapsed() < 2000) QTest::qWait(5);
        ASSERT_FALSE(view.repainted.empty());
        QTest::qWait(20);  // and any frame after it
        view.recording = false;
        for (const QRegion& region : view.repainted) {
            const bool whole = (QRegion(view.rect()) - region).isEmpty();
            EXPECT_EQ(whole, !step.onlyTheCursor);
            if (step.onlyTheCursor) {
                EXPECT_FALSE(region.intersects(row(step.untouchedRow)));
            }
            view.render(&screen, region.boundingRect().topLeft(), region);
        }
        view.repainted.clear();
        EXPECT_EQ(screen, view.grab().toImage()) << "the screen, repainted in parts, differs from the view painted whole";
        view.recording = true;
    }
}

TEST(TerminalFrameLimiter, PacesFramesToTheIntervalAndPaintsTheLastChange) {
    using namespace std::chrono_literals;
    TerminalFrameLimiter limiter;
    const auto start = TerminalFrameLimiter::Clock::time_point{};
    EXPECT_EQ(limiter.delayBeforeFrame(start), 0ns);
    // A change every millisecond for a second; a frame is painted whenever its wait is over.
    int frames = 0;
    std::optional<TerminalFrameLimiter::Clock::time_point> due;
    for (auto now = start; now < start + 1s; now += 1ms) {
        if (!due) {
            due = now + limiter.delayBeforeFrame(now);
        }
        if (now >= *due) {
            limiter.framePainted(now);
            ++frames;
            due.reset();
        }
    }
    EXPECT_GE(frames, 58);
    EXPECT_LE(frames, 60);
    limiter.framePainted(start + 2s);
    EXPECT_EQ(limiter.delayBeforeFrame(start + 2s + 10ms), std::chrono::nanoseconds(TerminalFrameLimiter::sixtyFramesPerSecond - 10ms));
}

}  // namespace
}  // namespace kestrow
