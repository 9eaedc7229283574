/*
 * Checks the size an image declares against a memory limit, then decodes its bytes into an image
 * held in memory.
 */
#include "KestrowUI/Markdown/PreviewImageDecoding.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

namespace kestrow::PreviewImageDecoding {

bool fits(QSize declared) {
    if (!declared.isValid() || declared.isEmpty()) return false;
    // Widened to 64 bits before multiplying, as the product can overflow an int. 8192 by 8192
    // takes exactly 256 MiB and still fits.
    const qint64 bytes = qint64(declared.width()) * qint64(declared.height()) * 4;
    return bytes <= qint64(allocationLimitMiB) * 1024 * 1024;
}

QImage decoded(const Bytes& data) {
    QByteArray bytes(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    QBuffer device(&bytes);
    if (!device.open(QIODevice::ReadOnly)) return {};
    QImageReader reader(&device);
    reader.setAllocationLimit(allocationLimitMiB);
    const QSize declared = reader.size();
    // A size the format does not declare passes here; the limit set on the reader then applies as
    // it reads.
    if (declared.isValid() && !fits(declared)) return {};
    QImage image;
    if (!reader.read(&image)) return {};
    return image;
}

}  // namespace kestrow::PreviewImageDecoding
