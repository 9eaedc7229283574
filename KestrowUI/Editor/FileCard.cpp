#include "KestrowUI/Editor/FileCard.h"

#include <QFileInfo>
#include <QMimeDatabase>

namespace kestrow {

std::optional<std::string> FileCard::describeType(const FileLocation& location, const std::string& name,
                                                  const Bytes* head) {
    QMimeDatabase types;
    QMimeType type;
    if (head) {
        // The bytes the open read already: the file is not opened a second time.
        const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(head->data()), qsizetype(head->size()));
        type = types.mimeTypeForFileNameAndData(QString::fromStdString(name), data);
    } else if (location.machine) {
        // Nothing is read from the machine: the name alone says it.
        const QList<QMimeType> byName = types.mimeTypesForFileName(QString::fromStdString(name));
        if (byName.isEmpty()) return std::nullopt;
        type = byName.front();
    } else {
        type = types.mimeTypeForFile(QString::fromStdString(location.path));
    }
    if (!type.isValid() || type.isDefault()) return std::nullopt;
    const QString comment = type.comment();
    if (comment.isEmpty()) return std::nullopt;
    return comment.toStdString();
}

}  // namespace kestrow
