/*
 * Draws small symbols from code and builds badge icons on top of them. A name picks a drawing
 * function from one table; paint scales its 24-unit space to the wanted box, and the pixmap and
 * icon functions render through paint. For a badge, look decides dimming, mark and padding,
 * badgeWidth turns the padding into whole units, and badgePixmap composes the picture.
 * badgePlaceEndingAt fixes where it stands, so painting and hover help agree when given the same
 * badge, size and position. The table is the one shared state and is constant once built.
 */
#include "KestrowUI/Machines/MachineSymbols.h"

#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QToolTip>
#include <QWidget>

#include <cmath>
#include <functional>
#include <map>

namespace kestrow {

namespace {

// Every symbol is drawn in a 24 × 24 box, scaled to the one asked for.
using Drawing = std::function<void(QPainter&, const QColor&)>;

// The width is in the 24-unit space and scales with the symbol: 1.6 drawn at size 12 becomes 0.8.
QPen line(const QColor& colour, double width = 1.6) {
    QPen pen(colour, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// Clears the brush as well, because dot leaves a solid one behind that would fill the next shape.
void outline(QPainter& p, const QColor& c) {
    p.setPen(line(c));
    p.setBrush(Qt::NoBrush);
}

// Leaves the painter without a pen, so a drawing that strokes again afterwards has to set one
// first.
void dot(QPainter& p, const QColor& c, QPointF at, double radius = 1.1) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(at, radius, radius);
}

void polygon(QPainter& p, const QColor& c, const std::vector<QPointF>& points) {
    outline(p, c);
    p.drawPolygon(QPolygonF(QList<QPointF>(points.begin(), points.end())));
}

// Calls inside with a white pen but with the disc's colour still as the brush, so a mark that
// draws a path clears the brush itself.
void filledCircleWith(QPainter& p, const QColor& c, const std::function<void(QPainter&)>& inside) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(2, 2, 20, 20));
    p.setPen(line(Qt::white, 2.4));
    inside(p);
}

// Built once, on the first call, and then only read, so iterators into it stay valid. The key is
// the symbol's exact name. A drawing sets its own pen and brush and keeps within the 24-unit box,
// since paint does not clip.
const std::map<std::string, Drawing>& drawings() {
    static const std::map<std::string, Drawing> all{
        {"server.rack",
         [](QPainter& p, const QColor& c) {
             for (int row = 0; row < 3; ++row) {
                 // Set again for every row, since the dot of the row before removed the pen and
                 // set a solid brush. The rows start at 3, 9.3 and 15.6.
                 outline(p, c);
                 p.drawRoundedRect(QRectF(3, 3 + row * 6.3, 18, 5), 1.2, 1.2);
                 dot(p, c, QPointF(6.5, 5.5 + row * 6.3), 0.9);
             }
         }},
        {"pc",
         [](QPainter& p, const QColor& c) {
             outline(p, c);
             p.drawRoundedRect(QRectF(7, 2.5, 10, 19), 1.5, 1.5);
             p.drawLine(QPointF(9.5, 6), QPointF(14.5, 6));
             p.drawLine(QPointF(9.5, 9), QPointF(14.5, 9));
             dot(p, c, QPointF(12, 17));
         }},
        {"desktopcomputer",
         [](QPainter& p, const QColor& c) {
             outline(p, c);
             p.drawRoundedRect(QRectF(2.5, 3.5, 19, 13), 1.5, 1.5);
             p.drawLine(QPointF(2.5, 13.5), QPointF(21.5, 13.5));
             p.drawLine(QPointF(10, 16.5), QPointF(9, 20.5));
             p.drawLine(QPointF(14, 16.5), QPointF(15, 20.5));
             p.drawLine(QPointF(7.5, 20.5), QPointF(16.5, 20.5));
         }},
        {"laptopcomputer",
         [](QPainter& p, const QColor& c) {
             outline(p, c);
             p.drawRoundedRect(QRectF(4.5, 5, 15, 10.5), 1.2, 1.2);
             p.drawLine(QPointF(1.5, 18.5), QPointF(22.5, 18.5));
             p.drawLine(QPointF(4.5, 15.5), QPointF(2, 18.5));
             p.drawLine(QPointF(19.5, 15.5), QPointF(22, 18.5));
         }},
        {"macmini",
         [](QPainter& p, const QColor& c) {
             outline(p, c);
             p.drawRoundedRect(QRectF(2.5, 9, 19, 6.5), 2.2, 2.2);
             dot(p, c, QPointF(18.5, 12.2), 0.8);
             p.drawLine(QPointF(5, 17.5), QPointF(19, 17.5));
         }},
        {"display",
         [](QPainter& p, const QColor& c) {
             outline(p, c);
             p.drawRoundedRect(QRectF(2, 4, 20, 12.5), 1.2, 1.2);
             p.drawLine(QPointF(12, 16.5), QPointF(12, 20));
             p.drawLine(QPointF(8, 20.5), QPointF(16, 20.5));
         }},
        {"cpu",
         [](QPainter& p, const QColor& c) {
             outline(p, c);
             p.drawRoundedRect(QRectF(6, 6, 12, 12), 1.5, 1.5);
             p.drawRect(QRectF(9.5, 9.5, 5, 5));
             // One pass draws a pin on each of the four sides, so three passes draw twelve.
             for (double at : {9.0, 12.0, 15.0}) {
                 p.drawLine(QPointF(at, 2.5), QPointF(at, 6));
                 p.drawLine(QPointF(at, 18), QPointF(at, 21.5));
                 p.drawLine(QPointF(2.5, at), QPointF(6, at));
                 p.drawLine(QPointF(18, at), QPointF(21.5, at));
             }
         }},
        {"externaldrive",
         [](QPainter& p, const QColor& c) {
             outline(p, c);
             p.drawRoundedRect(QRectF(2.5, 7, 19, 10), 2.5, 2.5);
             p.drawLine(QPointF(5.5, 12), QPointF(12, 12));
             dot(p, c, QPointF(18, 12));
         }},
        {"shippingbox",
         [](QPainter& p, const QColor& c) {
             outline(p, c);
             p.drawRect(QRectF(3.5, 8, 17, 12.5));
             // The closing edge of this shape falls on the top edge of the rectangle, at y 8.
             polygon(p, c, {{3.5, 8}, {6, 3.5}, {18, 3.5}, {20.5, 8}});
             p.drawLine(QPointF(12, 3.5), QPointF(12, 12));
         }},
        {"cube",
         [](QPainter& p, const QColor& c) {
             polygon(p, c, {{12, 2.5}, {20.5, 7}, {20.5, 17}, {12, 21.5}, {3.5, 17}, {3.5, 7}});
             // Three inner edges meet at (12, 11.5) and turn the hexagon into a cube.
             p.drawLine(QPointF(3.5, 7), QPointF(12, 11.5));
             p.drawLine(QPointF(20.5, 7), QPointF(12, 11.5));
             p.drawLine(QPointF(12, 11.5), QPointF(12, 21.5));
         }},
        {"hexagon",
         [](QPainter& p, const QColor& c) { polygon(p, c, {{12, 2.5}, {20.5, 7.2}, {20.5, 16.8}, {12, 21.5}, {3.5, 16.8}, {3.5, 7.2}}); }},
        {"triangle", [](QPainter& p, const QColor& c) { polygon(p, c, {{12, 3}, {21.5, 20}, {2.5, 20}}); }},
        {"diamond", [](QPainter& p, const QColor& c) { polygon(p, c, {{12, 2.5}, {21.5, 12}, {12, 21.5}, {2.5, 12}}); }},
        {"circle.grid.2x2",
         [](QPainter& p, const QColor& c) {
             outline(p, c);
             for (double x : {7.5, 16.5}) {
                 for (double y : {7.5, 16.5}) p.drawEllipse(QPointF(x, y), 3.6, 3.6);
             }
         }},
        {"questionmark.square.dashed",
         [](QPainter& p, const QColor& c) {
             QPen dashed = line(c, 1.4);
             // Dash lengths count in pen widths: 2.0 at width 1.4 is 2.8 units, which the round
             // caps lengthen by 0.7 at each end.
             dashed.setDashPattern({2.0, 2.0});
             p.setPen(dashed);
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(3, 3, 18, 18), 3, 3);
             // A fresh solid pen, or the hook would be dashed too.
             p.setPen(line(c, 1.8));
             QPainterPath hook;
             hook.moveTo(9.2, 9.5);
             hook.cubicTo(9.2, 6.5, 14.8, 6.5, 14.8, 9.5);
             hook.cubicTo(14.8, 11.5, 12, 11.8, 12, 14);
             p.drawPath(hook);
             dot(p, c, QPointF(12, 17.2), 1.1);
         }},
        {"exclamationmark",
         [](QPainter& p, const QColor& c) {
             // badgePixmap draws this at 0.62 of the icon's size, where a thin stroke would fade:
             // on an icon of 16 the 4.2 comes to about 1.7.
             p.setPen(line(c, 4.2));
             p.drawLine(QPointF(12, 3.5), QPointF(12, 14.5));
             dot(p, c, QPointF(12, 20), 2.3);
         }},
        {"checkmark.circle.fill",
         [](QPainter& p, const QColor& c) {
             filledCircleWith(p, c, [](QPainter& q) {
                 q.drawPolyline(QPolygonF({QPointF(7.5, 12.5), QPointF(10.8, 15.5), QPointF(16.5, 8.5)}));
             });
         }},
        {"questionmark.circle.fill",
         [](QPainter& p, const QColor& c) {
             filledCircleWith(p, c, [](QPainter& q) {
                 QPainterPath hook;
                 hook.moveTo(9, 9.6);
                 hook.cubicTo(9, 6.4, 15, 6.4, 15, 9.6);
                 hook.cubicTo(15, 11.6, 12, 11.8, 12, 14);
                 // drawPath fills as well as strokes, so the brush is cleared first.
                 q.setBrush(Qt::NoBrush);
                 q.drawPath(hook);
                 dot(q, Qt::white, QPointF(12, 17.3), 1.4);
             });
         }},
        {"exclamationmark.circle.fill",
         [](QPainter& p, const QColor& c) {
             filledCircleWith(p, c, [](QPainter& q) {
                 q.drawLine(QPointF(12, 6.5), QPointF(12, 13.5));
                 dot(q, Qt::white, QPointF(12, 17.3), 1.4);
             });
         }},
        {"xmark.circle.fill",
         [](QPainter& p, const QColor& c) {
             filledCircleWith(p, c, [](QPainter& q) {
                 q.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
                 q.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
             });
         }},
        {"circle",
         [](QPainter& p, const QColor& c) {
             outline(p, c);
             p.drawEllipse(QPointF(12, 12), 9, 9);
         }},
        {"circle.fill",
         [](QPainter& p, const QColor& c) {
             p.setPen(Qt::NoPen);
             p.setBrush(c);
             // Radius 9.8 matches the outer edge of the outlined circle, whose 1.6 pen adds 0.8 to
             // its radius of 9.
             p.drawEllipse(QPointF(12, 12), 9.8, 9.8);
         }},
        {"clock",
         [](QPainter& p, const QColor& c) {
             outline(p, c);
             p.drawEllipse(QPointF(12, 12), 9, 9);
             p.drawPolyline(QPolygonF({QPointF(12, 6.5), QPointF(12, 12), QPointF(15.5, 14)}));
         }},
        {"exclamationmark.triangle.fill",
         [](QPainter& p, const QColor& c) {
             QPainterPath shape;
             // addPolygon does not close the path, so the first point is repeated; the pen in the
             // same colour then rounds the corners.
             shape.addPolygon(QPolygonF({QPointF(12, 2.5), QPointF(22.5, 21), QPointF(1.5, 21), QPointF(12, 2.5)}));
             p.setPen(line(c, 1.5));
             p.setBrush(c);
             p.drawPath(shape);
             p.setPen(line(Qt::white, 2.4));
             p.drawLine(QPointF(12, 9), QPointF(12, 14.5));
             dot(p, Qt::white, QPointF(12, 18), 1.3);
         }},
        {"plus",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.8));
             p.drawLine(QPointF(12, 5), QPointF(12, 19));
             p.drawLine(QPointF(5, 12), QPointF(19, 12));
         }},
        {"minus",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.8));
             p.drawLine(QPointF(5, 12), QPointF(19, 12));
         }},
        {"chevron.down",
         [](QPainter& p, const QColor& c) {
             p.setPen(line(c, 1.8));
             p.setBrush(Qt::NoBrush);
             p.drawPolyline(QPolygonF({QPointF(6, 9), QPointF(12, 15), QPointF(18, 9)}));
         }},
    };
    return all;
}

}  // namespace

// False means that paint would draw the fallback for this name; paint itself accepts any name.
bool MachineSymbols::knows(const std::string& symbol) { return drawings().contains(symbol); }

void MachineSymbols::paint(QPainter& painter, const QRectF& box, const std::string& symbol, const QColor& colour) {
    auto found = drawings().find(symbol);
    // The fallback is used below without a check, so the table has to keep this entry.
    if (found == drawings().end()) found = drawings().find("questionmark.square.dashed");
    // The saved state carries the caller's opacity into the drawing, which badgePixmap relies on
    // for dimming; restore then undoes the scale, pen and brush.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving first and scaling second keeps the offset in the caller's units: in a 12 × 12 box at
    // (10, 4), the symbol's centre (12, 12) lands on (16, 10). A box that is not square stretches
    // the symbol.
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24.0, box.height() / 24.0);
    found->second(painter, colour);
    painter.restore();
}

QPixmap MachineSymbols::pixmap(const std::string& symbol, int size, const QColor& colour, qreal pixelRatio) {
    // The pixmap holds device pixels while painting stays in logical units: size 20 at ratio 2 is
    // 40 × 40 pixels, drawn as 0 to 20. The ratio has to be set before the painter opens, and the
    // fill replaces the undefined content of a new pixmap.
    QPixmap drawn(QSize(size, size) * pixelRatio);
    drawn.setDevicePixelRatio(pixelRatio);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    paint(painter, QRectF(0, 0, size, size), symbol, colour);
    return drawn;
}

// Two renderings let QIcon pick one drawn for the screen's density instead of enlarging the small
// one.
QIcon MachineSymbols::icon(const std::string& symbol, int size, const QColor& colour) {
    QIcon icon;
    icon.addPixmap(pixmap(symbol, size, colour, 1.0));
    icon.addPixmap(pixmap(symbol, size, colour, 2.0));
    return icon;
}

MachineSymbols::Look MachineSymbols::look(MachineBadge::Look look, double size) {
    switch (look) {
        case MachineBadge::Look::plain: return {1.0, false, 0};
        case MachineBadge::Look::dimmedWithBadge: return {0.45, true, 0.25 * size};
        // Leaves the switch for the return below, which also gives a value outside the enumerators
        // a defined result.
        case MachineBadge::Look::dimmed: break;
    }
    return {0.45, false, 0};
}

// Rounded up, so the padding is never cut and the width stays whole: at size 18 the marked look
// pads by 4.5, which gives 23.
int MachineSymbols::badgeWidth(const MachineBadge& badge, int size) {
    return size + static_cast<int>(std::ceil(look(badge.look, size).trailingPadding));
}

QPixmap MachineSymbols::badgePixmap(const MachineBadge& badge, int size, const QColor& colour, qreal pixelRatio) {
    const Look drawn = look(badge.look, size);
    QPixmap result(QSize(badgeWidth(badge, size), size) * pixelRatio);
    result.setDevicePixelRatio(pixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setOpacity(drawn.opacity);
    paint(painter, QRectF(0, 0, size, size), badge.icon, colour);
    if (drawn.marked) {
        // Laid over after the dimming, so the mark shows at full strength.
        painter.setOpacity(1.0);
        // The two vertical shifts cancel, so the mark's box ends at the icon's bottom, while 0.28
        // pushes it right, into the padding. At size 16 the box runs from 10.56 to 20.48 across
        // and from 6.08 to 16 down; the glyph stands in its middle, near 15.5, and so fits the
        // badge's width of 20.
        const double mark = 0.62 * size;
        const QRectF box(size - mark + 0.28 * size, size - mark + 0.12 * size, mark, mark);
        paint(painter, box.translated(0, -0.12 * size), "exclamationmark", QColor(255, 149, 0));
    }
    return result;
}

// Rounds the left and top edges; as the width is whole, the right edge becomes whole too. Trailing
// 200.4 with width 20 gives 180 to 200, so the badge can stand up to half a unit from where it was
// asked.
QRectF MachineSymbols::badgePlaceEndingAt(const MachineBadge& badge, int size, double trailing, double middle) {
    const int width = badgeWidth(badge, size);
    return QRectF(std::round(trailing - width), std::round(middle - size / 2.0), width, size);
}

double MachineSymbols::paintBadgeEndingAt(QPainter& painter, const MachineBadge& badge, int size, const QColor& colour,
                                          double trailing, double middle) {
    const QRectF place = badgePlaceEndingAt(badge, size, trailing, middle);
    // Rendered afresh on each call, at the ratio of the device being painted, so it is not
    // rescaled there. The painter has to be active, since its device is asked.
    painter.drawPixmap(place.topLeft(), badgePixmap(badge, size, colour, painter.device()->devicePixelRatioF()));
    return place.width();
}

// The place includes the trailing padding, so pointing at the mark counts as well. An empty
// tooltip gives none, which keeps an empty tip from being shown.
std::optional<std::string> MachineSymbols::badgeHelpAt(const MachineBadge& badge, const QRectF& place, const QPointF& point) {
    if (!place.contains(point) || badge.tooltip.empty()) return std::nullopt;
    return badge.tooltip;
}

bool MachineSymbols::showsBadgeHelp(QEvent* event, QWidget* widget, const MachineBadge& badge, const QRectF& place) {
    // Checked first, because the cast below is valid only for a help event.
    if (event->type() != QEvent::ToolTip) return false;
    const auto* help = static_cast<QHelpEvent*>(event);
    const auto text = badgeHelpAt(badge, place, help->pos());
    if (!text) return false;
    // The tip's position is global but its rectangle is in the widget's coordinates, grown outward
    // to whole pixels; Qt hides the tip once the pointer leaves it.
    QToolTip::showText(help->globalPos(), QString::fromStdString(*text), widget, place.toAlignedRect());
    return true;
}

}  // namespace kestrow
