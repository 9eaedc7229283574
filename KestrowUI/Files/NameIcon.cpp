/*
 * Picks an icon by name, trying the MIME type's own icon, then its generic one, then the style's
 * plain file icon, so an unknown extension still gets one.
 */
#include "KestrowUI/Files/NameIcon.h"

#include <QApplication>
#include <QMimeDatabase>
#include <QStyle>

namespace kestrow {

QIcon nameIcon(const std::string& name, bool isFolder) {
    if (isFolder) return QIcon::fromTheme("folder", QApplication::style()->standardIcon(QStyle::SP_DirIcon));
    static const QMimeDatabase types;
    const QMimeType type = types.mimeTypeForFile(QString::fromStdString(name), QMimeDatabase::MatchExtension);
    const QIcon fallback = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback));
}

}  // namespace kestrow
