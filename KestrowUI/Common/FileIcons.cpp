/*
 * Finds icons by file kind and keeps them in a process-wide map. A request is turned into a key,
 * looked up, and on a miss built from the desktop theme; a linked icon is the plain one, fetched
 * through the same map, with a mark painted over it. Nothing is removed from the map, so an icon
 * stays as first built.
 */
#include "KestrowUI/Common/FileIcons.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>

#include <filesystem>
#include <map>

namespace kestrow::FileIcons {

namespace {

std::map<std::string, QIcon>& cache() {
    static std::map<std::string, QIcon> icons;
    return icons;
}

std::string lowered(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

QIcon themed(bool isDirectory, const std::string& pathExtension) {
    const QStyle* style = QApplication::style();
    if (isDirectory) return QIcon::fromTheme("folder", style->standardIcon(QStyle::SP_DirIcon));
    const QIcon fallback = QIcon::fromTheme("application-octet-stream", style->standardIcon(QStyle::SP_FileIcon));
    if (pathExtension.empty()) return fallback;
    // Only the made-up name is matched, so no file needs to exist or is read.
    const QMimeType type =
        QMimeDatabase().mimeTypeForFile("name." + QString::fromStdString(pathExtension), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) return fallback;
    // Tried in order: the type's own icon, its generic one, then the plain data icon.
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback));
}

// The link mark drawn over the icon's lower-left quarter: the theme has no badge that every
// desktop ships, so the mark is drawn here, an arrow leaving a small square.
void drawLinkMark(QPainter& painter, const QRectF& square) {
    // For the 16-unit square the mark covers x 0 to 8 and y 8 to 16, and the arrow runs from (2,
    // 14) to (6, 10).
    const QRectF mark(square.left(), square.top() + square.height() / 2, square.width() / 2, square.height() / 2);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawRoundedRect(mark, 1.5, 1.5);
    QPen pen(QColor(40, 40, 40));
    pen.setWidthF(1.2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath arrow;
    arrow.moveTo(mark.left() + 2, mark.bottom() - 2);
    arrow.lineTo(mark.right() - 2, mark.top() + 2);
    arrow.moveTo(mark.right() - 5, mark.top() + 2);
    arrow.lineTo(mark.right() - 2, mark.top() + 2);
    arrow.lineTo(mark.right() - 2, mark.top() + 5);
    painter.drawPath(arrow);
}

QIcon linked(const QIcon& plain) {
    QIcon made;
    // Pixmaps of 16 and 32 pixels let the icon stay sharp on normal and double-density screens;
    // the device pixel ratio lets both be drawn in the same 16-unit coordinates.
    for (const int scale : {1, 2}) {
        QPixmap pixmap(size * scale, size * scale);
        pixmap.fill(Qt::transparent);
        pixmap.setDevicePixelRatio(scale);
        QPainter painter(&pixmap);
        plain.paint(&painter, QRect(0, 0, size, size));
        drawLinkMark(painter, QRectF(0, 0, size, size));
        // Painting must end before the pixmap is handed over, as it may not be copied while a
        // painter is active on it.
        painter.end();
        made.addPixmap(pixmap);
    }
    return made;
}

}  // namespace

std::string cacheKey(bool isDirectory, const std::string& pathExtension, bool isSymbolicLink) {
    // The slash keeps folders apart from a file whose extension is "folder", since a file name
    // cannot contain one.
    const std::string key = isDirectory ? "/folder" : lowered(pathExtension);
    return isSymbolicLink ? "link:" + key : key;
}

QIcon icon(bool isDirectory, const std::string& pathExtension) {
    return icon(isDirectory, pathExtension, false);
}

QIcon icon(bool isDirectory, const std::string& pathExtension, bool isSymbolicLink) {
    const std::string key = cacheKey(isDirectory, pathExtension, isSymbolicLink);
    if (const auto found = cache().find(key); found != cache().end()) return found->second;
    // The first request for a linked "png" therefore stores two entries, "png" and "link:png".
    const QIcon made = isSymbolicLink ? linked(icon(isDirectory, pathExtension, false))
                                      : themed(isDirectory, lowered(pathExtension));
    cache().emplace(key, made);
    return made;
}

std::string extensionOf(const std::string& name) {
    // Only the last suffix counts: "a.tar.gz" gives "gz", while ".bashrc" and "name." both give an
    // empty string.
    const std::string extension = std::filesystem::path(name).extension().string();
    return extension.empty() ? extension : extension.substr(1);
}

}  // namespace kestrow::FileIcons
