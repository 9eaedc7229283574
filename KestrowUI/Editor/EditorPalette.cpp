/*
 * Derives the editor's colours from a terminal theme and turns each kind of Markdown span into a
 * text format. The constructor takes hues from the theme's ANSI colours and holds them to a
 * contrast against the background, while quieter colours are blended toward it as far as a minimum
 * ratio allows. `format` then only reads the finished colours.
 */
#include "KestrowUI/Editor/EditorPalette.h"

#include <algorithm>

namespace kestrow {

namespace {

constexpr double textContrast = 4.5;
constexpr double markerContrast = 3.0;

// The spread between the strongest and weakest channel, 0 for any grey: (200, 100, 50) gives 150 /
// 255, about 0.59.
double chroma(const ThemeColor& colour) {
    const auto [low, high] = std::minmax({colour.red, colour.green, colour.blue});
    return double(high - low) / 255.0;
}

// The most blended of `colour` toward the background, from `steps` twentieths down to none, that
// still reaches `ratio`; else the colour pushed to it.
ThemeColor quietest(const ThemeColor& colour, const ThemeColor& background, int steps, double ratio) {
    // Starting from 8, the blends tried are 0.40, 0.35 and so on down to 0, so the first to pass
    // is the quietest.
    for (int step = steps; step >= 0; --step) {
        const ThemeColor candidate = colour.blended(step / 20.0, background);
        if (ThemeColor::contrastRatio(candidate, background) >= ratio) return candidate;
    }
    return colour.withContrast(ratio, background);
}

}  // namespace

EditorPalette::EditorPalette(const TerminalTheme& theme)
    : background(theme.background),
      foreground(theme.foreground),
      caret(theme.cursor.value_or(theme.foreground)),
      selection(theme.selection()),
      isDark(theme.background.relativeLuminance() < 0.5) {
    muted = quietest(foreground, background, 8, textContrast);
    heading = hue(4, theme).withContrast(textContrast, background);
    // Blended from the finished `heading`, which must be set first; the lower ratio lets it fade
    // further than text.
    headingMarker = quietest(heading, background, 9, markerContrast);
    strong = hue(3, theme).withContrast(textContrast, background);
    emphasis = hue(6, theme).withContrast(textContrast, background);
    code = hue(5, theme).withContrast(textContrast, background);
    listMarker = hue(2, theme).withContrast(textContrast, background);
    link = heading;
}

ThemeColor EditorPalette::hue(std::size_t index, const TerminalTheme& theme) {
    const ThemeColor normal = theme.ansiColor(index);
    const ThemeColor bright = theme.ansiColor(index + 8);
    const bool dark = theme.background.relativeLuminance() < 0.5;
    const ThemeColor& preferred = dark ? bright : normal;
    const ThemeColor& other = dark ? normal : bright;
    // On a dark background, a bright variant of chroma 0.2 beside a normal one of 0.6 is under
    // 0.24, so the normal one wins. Two greys compare 0 < 0 and keep the preferred.
    return chroma(preferred) < 0.4 * chroma(other) ? other : preferred;
}

QTextCharFormat EditorPalette::format(MarkdownSpan::Kind kind) const {
    using Kind = MarkdownSpan::Kind;
    QTextCharFormat format;
    const auto colour = [&format](const ThemeColor& value) { format.setForeground(qColor(value)); };
    switch (kind) {
        case Kind::heading: colour(heading); break;
        case Kind::headingMarker: colour(headingMarker); break;
        case Kind::emphasis: colour(emphasis); break;
        case Kind::strong: colour(strong); break;
        case Kind::strikethrough:
            colour(muted);
            format.setFontStrikeOut(true);
            break;
        case Kind::inlineCode:
        case Kind::codeBlock: colour(code); break;
        case Kind::link:
        case Kind::image:
            colour(link);
            format.setFontUnderline(true);
            break;
        case Kind::linkDestination:
            colour(muted);
            // An explicit false is a set property: merged over a link's format it removes the
            // underline, where an unset one would leave it.
            format.setFontUnderline(false);
            break;
        case Kind::listMarker: colour(listMarker); break;
        case Kind::codeFence:
        case Kind::blockQuote:
        case Kind::thematicBreak:
        case Kind::html:
        case Kind::tableDelimiter: colour(muted); break;
    }
    return format;
}

}  // namespace kestrow
