#pragma once

#include "KestrowUI/Machines/MachineBadge.h"

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <optional>
#include <string>

class QEvent;
class QPainter;
class QPointF;
class QRectF;
class QWidget;

namespace kestrow {

// The machines' own small icon set, drawn here and keyed by the symbol names machines store
// ("server.rack", "laptopcomputer", …), with the marks the checklists and the pane use
// ("checkmark.circle.fill", "exclamationmark.triangle.fill", "xmark.circle.fill", "plus",
// "minus", "chevron.down"), the phone console's and the status bar's state ("circle", "circle.fill", "clock") and the marks of
// what an agent asks of the person ("questionmark.circle.fill", "exclamationmark.circle.fill",
// "xmark.circle.fill"). An unknown
// name draws the unknown computer's dashed square.
namespace MachineSymbols {

bool knows(const std::string& symbol);
void paint(QPainter& painter, const QRectF& box, const std::string& symbol, const QColor& colour);
QPixmap pixmap(const std::string& symbol, int size, const QColor& colour, qreal pixelRatio = 1.0);
QIcon icon(const std::string& symbol, int size, const QColor& colour);

// How a badge's look draws the icon: the symbol's opacity, whether the orange mark is laid over
// its lower trailing corner, and the padding left after it, in points.
struct Look {
    double opacity = 1.0;
    bool marked = false;
    double trailingPadding = 0;
    bool operator==(const Look&) const = default;
};
Look look(MachineBadge::Look look, double size);
// The badge's icon as drawn in rows, tabs and the pane (width includes the trailing padding).
QPixmap badgePixmap(const MachineBadge& badge, int size, const QColor& colour, qreal pixelRatio = 1.0);
int badgeWidth(const MachineBadge& badge, int size);
// Where `paintBadgeEndingAt` draws the badge's icon.
QRectF badgePlaceEndingAt(const MachineBadge& badge, int size, double trailing, double middle);
// Draws the badge's icon with its trailing edge at `trailing` and its middle on `middle`, on whole
// pixels so it looks the same wherever it stands; gives the width it took.
double paintBadgeEndingAt(QPainter& painter, const MachineBadge& badge, int size, const QColor& colour, double trailing,
                          double middle);
// The hover help of the badge's icon standing at `place`: the badge's tooltip, which names the
// computer and its state, while `point` is on the icon; none elsewhere.
std::optional<std::string> badgeHelpAt(const MachineBadge& badge, const QRectF& place, const QPointF& point);
// Answers a tooltip event of `widget` that asks over the icon at `place` (in the widget's
// coordinates) with the badge's help, kept while the pointer stays on the icon; false for any
// other event or point, which the widget then answers itself.
bool showsBadgeHelp(QEvent* event, QWidget* widget, const MachineBadge& badge, const QRectF& place);

}  // namespace MachineSymbols

}  // namespace kestrow
