#pragma once

#include <QColor>
#include <QFont>

namespace kestrow {

// The colours and font that the views drawn over, beside or in place of a session's terminal
// use, so that they look like that terminal.
struct TerminalAppearance {
    QColor background;
    QColor foreground;
    QFont font;

    // The background's plain-channel luminance below 0.5; an invalid colour counts as dark.
    bool isDark() const;
    // The foreground 45 % of the way towards white on a dark background, towards black on a light one.
    QColor emphasisedForeground() const;
    // Two appearances are the same when both colours are.
    bool operator==(const TerminalAppearance& other) const {
        return background == other.background && foreground == other.foreground;
    }
};

}  // namespace kestrow
