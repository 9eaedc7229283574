#pragma once

#include "KestrowModel/ProviderID.h"

#include <QIcon>
#include <QRectF>

class QPainter;
class QPalette;

namespace kestrow::ProviderMark {

// The agent's mark, drawn small: a square creature for Claude Code, a ring of petals for Codex.
// A muted mark is drawn fainter (a faded row).
void paint(QPainter& painter, const QRectF& box, ProviderID provider, const QPalette& palette, bool muted = false);
// The mark at `size` points as an icon, for buttons and menu entries, sharp on a doubled screen.
QIcon icon(ProviderID provider, int size, const QPalette& palette);

}  // namespace kestrow::ProviderMark
