/*
 * Checks how the marks of the two agents are drawn, through the paths they are built from and the
 * pixels they leave. schemePalette supplies the greys of a scheme, rendered paints one mark onto a
 * transparent square with them, and the tests read colours or alpha back from that image. The last
 * test asserts nothing itself and writes a sheet of marks to an image.
 */
#include "KestrowUI/Common/ClawdShape.h"
#include "KestrowUI/Common/OpenAIBlossom.h"
#include "KestrowUI/Common/ProviderMark.h"

#include "tests/KestrowUI/Window/WindowGrabs.h"

#include <QPainter>
#include <QPalette>

#include <gtest/gtest.h>

#include <set>

namespace kestrow {
namespace {

// The Window greys equal the backgrounds in the contrast test below, so change both together. The
// placeholder grey is the same in both schemes.
QPalette schemePalette(bool dark) {
    QPalette palette;
    palette.setColor(QPalette::Window, dark ? QColor(0x32, 0x32, 0x32) : QColor(0xE8, 0xE8, 0xE8));
    palette.setColor(QPalette::Text, dark ? QColor(0xF0, 0xF0, 0xF0) : QColor(0x10, 0x10, 0x10));
    palette.setColor(QPalette::PlaceholderText, QColor(0x8E, 0x8E, 0x8E));
    return palette;
}

QImage rendered(ProviderID provider, int size, const QPalette& palette, bool muted) {
    QImage image(size, size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels; without this fill, leftover alpha could pass for
    // ink in solidColours.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    ProviderMark::paint(painter, QRectF(0, 0, size, size), provider, palette, muted);
    return image;
}

// The colours of the pixels the mark covers fully (antialiased edges left out).
std::set<QRgb> solidColours(const QImage& image) {
    // A mark that leaves no fully covered pixel gives an empty set, so comparing with a one-colour
    // set also catches a mark that was not drawn.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 255) colours.insert(pixel.rgb());
        }
    }
    return colours;
}

TEST(ProviderMark, ClaudeStandsOutAtThreeToOneAndAMutedMarkOfEitherAgentIsGrey) {
    const ThemeColor brand{0xD9, 0x77, 0x57};
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const ThemeColor background = dark ? ThemeColor{0x32, 0x32, 0x32} : ThemeColor{0xE8, 0xE8, 0xE8};
        const ThemeColor claude = ProviderMark::claudeColour(dark);
        EXPECT_GE(ThemeColor::contrastRatio(claude, background), 3.0);
        // By the WCAG formula the brand colour reaches about 2.5 to 1 on the light grey and 4.1 to
        // 1 on the dark one, so only the light scheme needs a shifted colour.
        EXPECT_EQ(claude, brand.withContrast(3.0, background));
        const QPalette palette = schemePalette(dark);
        EXPECT_EQ(solidColours(rendered(ProviderID::claude, 22, palette, false)),
                  std::set<QRgb>{QColor(claude.red, claude.green, claude.blue).rgb()});
        EXPECT_EQ(solidColours(rendered(ProviderID::codex, 48, palette, false)),
                  std::set<QRgb>{palette.color(QPalette::Text).rgb()});
        for (const ProviderID provider : {ProviderID::claude, ProviderID::codex}) {
            EXPECT_EQ(solidColours(rendered(provider, 48, palette, true)),
                      std::set<QRgb>{palette.color(QPalette::PlaceholderText).rgb()});
        }
    }
    // Against the dark grey the brand colour already stands out and is kept as it is.
    EXPECT_EQ(ProviderMark::claudeColour(true), brand);
}

TEST(ClawdShape, KeepsCellsOnWholePixelsAndMakesOneRectangleARun) {
    struct Case {
        double size;
        double scale;
        QRectF bounds;
    };
    // The cells span a grid 11 wide and 8 high. Size 16 at scale 2 is 32 device pixels: three a
    // cell would need 33, so a cell gets two, and (32 - 22) / 2 = 5 device pixels put the left
    // edge at 2.5. At size 4 the offset (4 - 11) / 2 = -3.5 goes down to -4, not towards zero.
    for (const Case& c : {
             Case{16, 2, QRectF(2.5, 4, 11, 8)},   // two pixels a cell, centred on whole pixels
             Case{4, 1, QRectF(-4, -2, 11, 8)},    // never below a pixel, overflowing the rect
             Case{12, 1, QRectF(0, 2, 11, 8)},    // one pixel a cell, its half-pixel offset rounded down
         }) {
        SCOPED_TRACE(c.size);
        // A rectangle in a QPainterPath is one move and four lines, so 16 runs make 80 elements
        // where single cells would make 335.
        const QPainterPath path = ClawdShape{c.scale}.path(QRectF(0, 0, c.size, c.size));
        EXPECT_EQ(path.boundingRect(), c.bounds);
        // 16 runs of filled cells, each one rectangle of five elements, rather than 67 cells.
        EXPECT_EQ(path.elementCount(), 16 * 5);
    }
}

TEST(OpenAIBlossom, IsOneOutlineWithTheHexagonOpenInItsMiddleAndCentredOnTheSmallerSide) {
    using Kind = OpenAIBlossom::Segment::Kind;
    const auto& outline = OpenAIBlossom::outline();
    std::vector<std::size_t> moves;
    for (std::size_t i = 0; i < outline.size(); ++i) {
        if (outline[i].kind == Kind::m) moves.push_back(i);
    }
    ASSERT_EQ(moves.size(), 8u);
    const std::vector<std::pair<double, double>> hexagon{{14.697, 13.685}, {14.697, 10.483}, {12.014, 8.976},
                                                         {9.307, 10.483},  {9.307, 13.685},  {12.014, 15.192}};
    for (std::size_t i = 0; i < hexagon.size(); ++i) {
        const auto& segment = outline[moves[4] + i];
        EXPECT_EQ(segment.kind, i == 0 ? Kind::m : Kind::l);
        EXPECT_EQ(std::make_pair(segment.values[0], segment.values[1]), hexagon[i]);
    }
    EXPECT_EQ(outline[moves[4] + 6].kind, Kind::z);

    // The shorter side, 48, sets the scale; fitted to the width, the outline would be about 96
    // high.
    const QRectF wide = OpenAIBlossom::path(QRectF(0, 0, 96, 48)).boundingRect();
    EXPECT_NEAR(wide.center().x(), 48, 1);
    EXPECT_LE(wide.height(), 48.5);

    // Filled with the non-zero rule the bands are ink and the openings between them are not.
    const QImage image = rendered(ProviderID::codex, 96, schemePalette(false), false);
    // The outline's units run to 24 a side, so 96 pixels give 4 a unit: 15.2 lands on pixel 60.
    // Partly covered edge pixels count as not filled, so a point expected to be ink must lie well
    // inside a band.
    const auto filled = [&](double x, double y) { return image.pixelColor(int(x * 4), int(y * 4)).alpha() == 255; };
    EXPECT_FALSE(filled(12, 12)) << "the hexagon's middle";
    EXPECT_TRUE(filled(15.2, 12)) << "the band right of the hexagon";
    EXPECT_FALSE(filled(16.7, 15)) << "the opening right of that band";
    EXPECT_FALSE(filled(0.5, 0.5)) << "outside the flower";
    EXPECT_TRUE(filled(12, 23.2)) << "the outer band at the bottom";
}

// Both marks at the sizes the window draws them, in both schemes, plain and muted, for a person.
TEST(ProviderMark, MarksAreGrabbed) {
    const std::vector<int> sizes{12, 14, 28, 96};
    // Four blocks side by side, one for each scheme and muted state, each 208 wide. A row of marks
    // takes 12 + 14 + 28 + 96 and four gaps of 4, 166 in all; any added size must still fit the
    // block.
    QImage sheet(4 * 2 * (96 + 8) + 8, 2 * (96 + 8) + 8, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int x = 4;
    for (const bool dark : {false, true}) {
        const QPalette palette = schemePalette(dark);
        for (const bool muted : {false, true}) {
            painter.fillRect(QRectF(x - 4, 0, 2 * (96 + 8), sheet.height()), palette.color(QPalette::Window));
            int y = 4;
            for (const ProviderID provider : {ProviderID::claude, ProviderID::codex}) {
                int left = x;
                for (const int size : sizes) {
                    ProviderMark::paint(painter, QRectF(left, y, size, size), provider, palette, muted);
                    left += size + 4;
                }
                y += 96 + 8;
            }
            x += 2 * (96 + 8);
        }
    }
    painter.end();
    testing::saveImage(sheet, "provider-marks.png");
}

}  // namespace
}  // namespace kestrow
