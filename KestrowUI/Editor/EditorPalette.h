#pragma once

#include "KestrowCore/Markdown/MarkdownSpan.h"
#include "KestrowModel/TerminalTheme.h"

#include <QColor>
#include <QTextCharFormat>

#include <cstddef>

namespace kestrow {

// The editor's colours, taken from the window's terminal theme so that the editor matches the
// terminal beside it. Every text colour keeps a readable contrast against the background.
struct EditorPalette {
    ThemeColor background;
    ThemeColor foreground;
    ThemeColor caret;
    ThemeColor selection;
    bool isDark = false;
    // Quiet text (markers, quotes, destinations) and the numbers of the lines the caret is not on.
    ThemeColor muted;
    ThemeColor heading;
    ThemeColor headingMarker;
    ThemeColor strong;
    ThemeColor emphasis;
    ThemeColor code;
    ThemeColor listMarker;
    ThemeColor link;

    explicit EditorPalette(const TerminalTheme& theme);

    // ANSI colour `index` (0 to 7) of the theme: its bright variant on a dark background, its
    // normal one on a light background, unless the preferred one has under 0.4 times the other's
    // colourfulness.
    static ThemeColor hue(std::size_t index, const TerminalTheme& theme);
    // What one highlight span of that kind lays over the text: a colour, and for three kinds a line.
    QTextCharFormat format(MarkdownSpan::Kind kind) const;

    static QColor qColor(const ThemeColor& colour) { return QColor(colour.red, colour.green, colour.blue); }

    bool operator==(const EditorPalette&) const = default;
};

}  // namespace kestrow
