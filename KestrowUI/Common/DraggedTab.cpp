/*
 * Carries a session key through a drag as compact JSON and draws the picture shown with it. The
 * sending side wraps the encoded key in MIME data, and the receiving side checks the format before
 * decoding. Both use the same type string and member name, so a change to either must reach both.
 */
#include "KestrowUI/Common/DraggedTab.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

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
    // An absent member comes back as an undefined value, so the string test rejects it as well; an
    // empty string passes.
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

QPixmap DraggedTab::preview(const QWidget& source, const QString& name) {
    QFont callout = source.font();
    callout.setPointSizeF(callout.pointSizeF() * 0.95);
    callout.setWeight(QFont::Normal);
    return preview(source, name, callout);
}

QPixmap DraggedTab::preview(const QWidget& source, const QString& name, const QFont& font) {
    const QFontMetrics metrics(font);
    const double ratio = source.devicePixelRatioF();
    // The pixmap is sized in device pixels, then given the ratio so that drawing uses logical
    // units: text 60 by 16 at ratio 2 makes 148 by 44 pixels.
    QPixmap picture(QSize(metrics.horizontalAdvance(name) + 2 * 7, metrics.height() + 2 * 3) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setFont(font);
    painter.setPen(source.palette().color(QPalette::WindowText));
    // drawText takes the baseline, hence the ascent below the 3-unit top padding.
    painter.drawText(7, 3 + metrics.ascent(), name);
    return picture;
}

}  // namespace kestrow
