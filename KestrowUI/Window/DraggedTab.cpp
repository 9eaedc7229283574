/*
 * Carries a session key through a drag as a JSON object with one string field, under a MIME type
 * of its own. mimeData wraps what encoded writes, and from hands the same bytes to decoded. A drag
 * of another kind, or bytes that do not parse to such an object, gives nullopt.
 */
#include "KestrowUI/Window/DraggedTab.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

namespace kestrow {

const QString DraggedTab::mimeType = QStringLiteral("application/x-co.hollowbay.kestrow.session-tab");

QByteArray DraggedTab::encoded() const {
    QJsonObject object;
    object.insert(QStringLiteral("key"), QString::fromStdString(key));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<DraggedTab> DraggedTab::decoded(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    // A missing field reads as undefined, which is no string, so it is refused too.
    const QJsonValue key = document.object().value(QStringLiteral("key"));
    if (!key.isString()) {
        return std::nullopt;
    }
    return DraggedTab{key.toString().toStdString()};
}

QMimeData* DraggedTab::mimeData() const {
    auto* data = new QMimeData;
    data->setData(mimeType, encoded());
    return data;
}

std::optional<DraggedTab> DraggedTab::from(const QMimeData* data) {
    if (!data || !data->hasFormat(mimeType)) {
        return std::nullopt;
    }
    return decoded(data->data(mimeType));
}

}  // namespace kestrow
