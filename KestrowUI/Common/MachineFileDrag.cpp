#include "KestrowUI/Common/MachineFileDrag.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

namespace kestrow {

std::vector<MachineFileDrag::File> MachineFileDrag::files(const QMimeData& data) {
    std::vector<File> files;
    if (!data.hasFormat(type)) return files;
    const QJsonDocument document = QJsonDocument::fromJson(data.data(type));
    if (!document.isArray()) return files;
    for (const auto& entry : document.array()) {
        const QJsonObject object = entry.toObject();
        const auto machine = MachineID::fromRawValue(object.value("machine").toString().toStdString());
        const QString path = object.value("path").toString();
        // One unreadable item makes the whole drag unreadable rather than silently shorter.
        if (!machine || path.isEmpty()) return {};
        files.emplace_back(*machine, path.toStdString());
    }
    return files;
}

void MachineFileDrag::setFiles(QMimeData& data, const std::vector<File>& files) {
    QJsonArray array;
    for (const auto& [machine, path] : files) {
        array.append(QJsonObject{{"machine", QString::fromStdString(machine.rawValue())},
                                 {"path", QString::fromStdString(path)}});
    }
    data.setData(type, QJsonDocument(array).toJson(QJsonDocument::Compact));
}

}  // namespace kestrow
