#pragma once

#include "KestrowModel/ProviderID.h"

#include <QRectF>

class QPainter;
class QPalette;

namespace kestrow::ProviderMark {

// The agent's mark, drawn small: a square creature for Claude Code, a ring of petals for Codex.
// A muted mark is drawn fainter (a faded row).
void paint(QPainter& painter, const QRectF& box, ProviderID provider, const QPalette& palette, bool muted = false);

}  // namespace kestrow::ProviderMark
