/*
 * Puts a list of machine files into a drag's mime data and takes it out again under the
 * application's own format name, leaving the JSON itself to MachineFilePayload.
 */
#include "KestrowUI/Common/MachineFileDrag.h"

#include "KestrowUI/Common/MachineFilePayload.h"

#include <QMimeData>

namespace kestrow {

std::vector<MachineFileDrag::File> MachineFileDrag::files(const QMimeData& data) {
    if (!data.hasFormat(type)) return {};
    const QByteArray payload = data.data(type);
    // The view borrows the bytes of `payload`, so the array is kept in a local until the parse is
    // done.
    return MachineFilePayload::files(std::string_view(payload.constData(), std::size_t(payload.size())));
}

void MachineFileDrag::setFiles(QMimeData& data, const std::vector<File>& files) {
    const std::string payload = MachineFilePayload::encoded(files);
    data.setData(type, QByteArray(payload.data(), qsizetype(payload.size())));
}

}  // namespace kestrow
