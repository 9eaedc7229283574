/*
 * Checks how an EditorPalette is derived from a TerminalTheme: which colours it picks, how far
 * they stand out from the background, and which text format each Markdown span kind gets. The
 * first test runs over the built-in presets. The others start from the light preset and override
 * only the colours under test, so that one rule decides each result.
 */
#include "KestrowUI/Editor/EditorPalette.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// The casts are needed because braces refuse to narrow an int; a value over 255 would wrap.
ThemeColor rgb(int r, int g, int b) { return {std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)}; }

// The ANSI colours and the cursor stay those of the light preset, even under a dark background.
TerminalTheme themeOn(ThemeColor background, ThemeColor foreground) {
    TerminalTheme theme = TerminalTheme::kestrowLight();
    theme.background = background;
    theme.foreground = foreground;
    return theme;
}

TEST(EditorPalette, EveryTextColourStaysReadableOnEveryBuiltInTheme) {
    for (const TerminalTheme& theme : TerminalTheme::presets()) {
        const EditorPalette palette(theme);
        SCOPED_TRACE(theme.name);
        EXPECT_EQ(palette.isDark, theme.background.relativeLuminance() < 0.5);
        for (const ThemeColor& colour : {palette.muted, palette.heading, palette.strong, palette.emphasis, palette.code,
                                         palette.listMarker, palette.link}) {
            // The small tolerance lets a colour pushed exactly to the limit pass despite rounding.
            EXPECT_GE(ThemeColor::contrastRatio(colour, palette.background), 4.5 - 1e-9) << colour.hex();
        }
        EXPECT_GE(ThemeColor::contrastRatio(palette.headingMarker, palette.background), 3.0 - 1e-9);
        EXPECT_EQ(palette.link, palette.heading);
    }
}

TEST(EditorPalette, MutedIsTheMostBlendedForegroundThatStaysReadable) {
    // Black on white leaves room: the full 40 % blend still reads.
    const EditorPalette roomy(themeOn(ThemeColor::white, ThemeColor::black));
    // 20.0 keeps the division in floating point: 8 / 20 in integers would be 0, no blend at all.
    EXPECT_EQ(roomy.muted, ThemeColor::black.blended(8 / 20.0, ThemeColor::white));
    // A text colour that barely stands out is pushed to the contrast instead.
    const ThemeColor faint = rgb(150, 150, 150);
    const EditorPalette pushed(themeOn(ThemeColor::white, faint));
    // This grey has a contrast of only about 3 on white before any blending, so blending it
    // further could not reach 4.5.
    EXPECT_EQ(pushed.muted, faint.withContrast(4.5, ThemeColor::white));
}

TEST(EditorPalette, HeadingsTakeTheMoreColourfulVariantOfBlue) {
    TerminalTheme dark = themeOn(rgb(20, 20, 20), rgb(230, 230, 230));
    dark.ansi[4] = rgb(40, 90, 230);    // vivid normal blue
    dark.ansi[12] = rgb(150, 150, 160); // bright blue that is nearly grey
    EXPECT_EQ(EditorPalette::hue(4, dark), dark.ansi[4]);
    dark.ansi[12] = rgb(90, 140, 255);
    // The channels now spread by 165 (90 to 255) against 190 for the normal blue, yet the bright
    // one wins; above, with a spread of only 10, it lost.
    EXPECT_EQ(EditorPalette::hue(4, dark), dark.ansi[12]) << "a dark background prefers the bright variant";
    TerminalTheme light = themeOn(ThemeColor::white, ThemeColor::black);
    light.ansi[4] = rgb(30, 60, 200);
    light.ansi[12] = rgb(90, 140, 255);
    EXPECT_EQ(EditorPalette::hue(4, light), light.ansi[4]);
}

TEST(EditorPalette, CaretAndSpanFormats) {
    TerminalTheme theme = TerminalTheme::kestrowLight();
    // With no cursor colour in the theme, the caret falls back to the foreground.
    theme.cursor.reset();
    const EditorPalette palette(theme);
    EXPECT_EQ(palette.caret, theme.foreground);

    using Kind = MarkdownSpan::Kind;
    struct Case {
        Kind kind;
        ThemeColor colour;
        // Empty means the format leaves underlining unset; false means it is explicitly switched
        // off.
        std::optional<bool> underline;
        bool strikeOut;
    };
    for (const Case& c : std::vector<Case>{
             {Kind::heading, palette.heading, std::nullopt, false},
             {Kind::link, palette.link, true, false},
             {Kind::image, palette.link, true, false},
             {Kind::linkDestination, palette.muted, false, false},
             {Kind::strikethrough, palette.muted, std::nullopt, true},
             {Kind::codeBlock, palette.code, std::nullopt, false},
             {Kind::tableDelimiter, palette.muted, std::nullopt, false},
         }) {
        const QTextCharFormat format = palette.format(c.kind);
        EXPECT_EQ(format.foreground().color(), EditorPalette::qColor(c.colour)) << int(c.kind);
        // fontUnderline() returns false both for unset and for switched off, so only the presence
        // of a property tells them apart.
        EXPECT_EQ(format.hasProperty(QTextFormat::TextUnderlineStyle) || format.hasProperty(QTextFormat::FontUnderline),
                  c.underline.has_value())
            << int(c.kind);
        if (c.underline) {
            EXPECT_EQ(format.fontUnderline(), *c.underline) << int(c.kind);
        }
        EXPECT_EQ(format.fontStrikeOut(), c.strikeOut) << int(c.kind);
        EXPECT_FALSE(format.hasProperty(QTextFormat::FontWeight)) << "no kind changes the font";
    }
}

}  // namespace
}  // namespace kestrow
