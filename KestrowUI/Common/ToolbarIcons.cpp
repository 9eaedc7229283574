/*
 * Supplies an icon for a symbol name, from the desktop's icon theme where possible and otherwise
 * from simple line drawings. toolbarIcon tries the theme names listed for the symbol in order and
 * returns the first one present. Failing that, it has drawFallback paint the shape at two
 * resolutions into one icon. The symbol name ties the table to the drawings, so a new symbol needs
 * an entry in both.
 */
#include "KestrowUI/Common/ToolbarIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <map>
#include <vector>

namespace kestrow {

namespace {

// Freedesktop names first, then those of the common themes.
const std::map<std::string, std::vector<QString>>& themeNames() {
    // Order matters within each list, since the first name the theme has wins. "grid" and
    // "grid.fill" share names in a different order, so a theme with both shows them differently.
    static const std::map<std::string, std::vector<QString>> names{
        {"sidebar", {"sidebar-show-symbolic", "view-left-pane", "sidebar-show"}},
        {"folder", {"folder-symbolic", "folder"}},
        {"folder.badge.plus", {"folder-new-symbolic", "folder-new"}},
        {"terminal", {"utilities-terminal-symbolic", "utilities-terminal"}},
        {"grid", {"view-grid-symbolic", "view-grid", "view-app-grid-symbolic"}},
        {"grid.fill", {"view-app-grid-symbolic", "view-grid-symbolic", "view-grid"}},
        {"plus", {"list-add-symbolic", "list-add"}},
        {"search", {"edit-find-symbolic", "system-search-symbolic", "edit-find"}},
        {"dismiss", {"window-close-symbolic", "window-close"}},
        {"arrange", {"view-grid-symbolic", "view-grid"}},
        {"phone", {"phone-symbolic", "phone"}},
        {"clipboard", {"edit-copy-symbolic", "edit-copy"}},
        {"globe", {"web-browser-symbolic", "applications-internet", "web-browser"}},
    };
    return names;
}

// Coordinates assume a canvas of 16 by 16 units, whatever the pixel size. A name without a branch
// draws nothing, which leaves a transparent icon.
void drawFallback(QPainter& p, const std::string& name, const QColor& ink) {
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(ink, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (name == "sidebar") {
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
        p.drawLine(QPointF(6, 3), QPointF(6, 13));
    } else if (name == "folder" || name == "folder.badge.plus") {
        QPainterPath path;
        path.moveTo(1.5, 4);
        path.lineTo(6, 4);
        path.lineTo(7.5, 5.5);
        path.lineTo(14.5, 5.5);
        path.lineTo(14.5, 13.5);
        path.lineTo(1.5, 13.5);
        path.closeSubpath();
        p.drawPath(path);
        if (name == "folder.badge.plus") {
            p.drawLine(QPointF(8, 7.5), QPointF(8, 11.5));
            p.drawLine(QPointF(6, 9.5), QPointF(10, 9.5));
        }
    } else if (name == "terminal") {
        p.drawRoundedRect(QRectF(1.5, 2.5, 13, 11), 2, 2);
        p.drawLine(QPointF(4.5, 6), QPointF(7, 8));
        p.drawLine(QPointF(7, 8), QPointF(4.5, 10));
        p.drawLine(QPointF(8.5, 10.5), QPointF(11.5, 10.5));
    } else if (name == "grid" || name == "grid.fill" || name == "arrange") {
        // The brush is set only for the filled grid; "grid" and "arrange" both draw outlines.
        // Squares of 5 units at a step of 6.5 start at 2 and 8.5, leaving a gap of 1.5.
        if (name == "grid.fill") p.setBrush(ink);
        for (int row = 0; row < 2; ++row)
            for (int column = 0; column < 2; ++column)
                p.drawRoundedRect(QRectF(2 + column * 6.5, 2 + row * 6.5, 5, 5), 1, 1);
    } else if (name == "plus") {
        p.drawLine(QPointF(8, 3), QPointF(8, 13));
        p.drawLine(QPointF(3, 8), QPointF(13, 8));
    } else if (name == "search") {
        p.drawEllipse(QRectF(2.5, 2.5, 8, 8));
        p.drawLine(QPointF(9.5, 9.5), QPointF(13.5, 13.5));
    } else if (name == "dismiss") {
        p.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
        p.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
    } else if (name == "phone") {
        p.drawRoundedRect(QRectF(4.5, 1.5, 7, 13), 1.5, 1.5);
        p.drawLine(QPointF(7, 12), QPointF(9, 12));
    } else if (name == "globe") {
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        p.drawEllipse(QRectF(5, 1.5, 6, 13));
        p.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
    } else if (name == "clipboard") {
        p.drawRoundedRect(QRectF(5.5, 1.5, 9, 10), 1.5, 1.5);
        p.drawPolyline(QPolygonF({QPointF(3.5, 4.5), QPointF(1.5, 4.5), QPointF(1.5, 14.5), QPointF(10.5, 14.5), QPointF(10.5, 12.5)}));
    }
}

}  // namespace

QIcon toolbarIcon(const std::string& name, const QColor& ink) {
    if (const auto found = themeNames().find(name); found != themeNames().end()) {
        for (const QString& themed : found->second) {
            if (QIcon::hasThemeIcon(themed)) {
                // A theme icon is returned as it is, without the ink. Only drawn icons carry that
                // colour, and it is fixed in their pixels, so they must be requested again when
                // the palette changes.
                return QIcon::fromTheme(themed);
            }
        }
    }
    QIcon drawn;
    for (const int scale : {1, 2}) {
        QPixmap picture(16 * scale, 16 * scale);
        // Set before the painter opens, so that it works in logical units: at scale 2 the picture
        // has 32 pixels a side but is still drawn as 16 units.
        picture.setDevicePixelRatio(scale);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        drawFallback(painter, name, ink);
        // Painting has to end before the pixmap is handed to the icon.
        painter.end();
        drawn.addPixmap(picture);
    }
    return drawn;
}

}  // namespace kestrow
