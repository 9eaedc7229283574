#pragma once

#include "KestrowModel/ProviderID.h"
#include "KestrowModel/TerminalTheme.h"

#include <QColor>
#include <QIcon>
#include <QRectF>

class QPainter;
class QPalette;

namespace kestrow::ProviderMark {

// Claude Code's brand colour raised to 3:1 against the scheme's grey (#323232 dark, #E8E8E8
// light), so the creature stays visible on either.
ThemeColor claudeColour(bool darkScheme);
// What the mark is filled with: grey (the palette's secondary text) for a muted mark of either
// agent; else Claude Code's colour for the palette's scheme, or the palette's text colour, the
// ink, for Codex.
QColor fill(ProviderID provider, const QPalette& palette, bool muted);

// The agent's mark, centred in `box`: the pixel creature for Claude Code (cells on whole pixels
// of the painter's device), the outline flower for Codex. A muted mark is a faded row's.
void paint(QPainter& painter, const QRectF& box, ProviderID provider, const QPalette& palette, bool muted = false);
// The mark at `size` points as an icon, for buttons and menu entries, sharp on a doubled screen.
QIcon icon(ProviderID provider, int size, const QPalette& palette);

}  // namespace kestrow::ProviderMark
