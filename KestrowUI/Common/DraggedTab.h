#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>

class QFont;
class QMimeData;
class QPixmap;
class QWidget;

namespace kestrow {

// A session dragged by its tab or row: the text of its session key and nothing else, so that a
// drop in any window of the application finds the session again. On the drag it travels as a
// JSON object {"key": "<session key>"} under the application's own MIME type, with no other
// representation, so other applications see nothing they can read.
struct DraggedTab {
    std::string key;

    // The exported type "co.hollowbay.Kestrow.session-tab", written as a MIME type.
    static const QString mimeType;

    QByteArray encoded() const;
    // None unless the bytes are a JSON object whose member "key" is text; other members are
    // ignored. The key itself is not checked: the receiver refuses a key it cannot read.
    static std::optional<DraggedTab> decoded(const QByteArray& bytes);

    // A new drag payload carrying this value; the caller owns it until handed to a QDrag.
    QMimeData* mimeData() const;
    static std::optional<DraggedTab> from(const QMimeData* data);
    // The picture under the pointer while a session is dragged from `source`: its name on its own,
    // a little smaller than the source's font (a row's callout), in the source's text colour.
    static QPixmap preview(const QWidget& source, const QString& name);
    // The same in `font` (a tab's caption).
    static QPixmap preview(const QWidget& source, const QString& name, const QFont& font);

    bool operator==(const DraggedTab&) const = default;
};

}  // namespace kestrow
