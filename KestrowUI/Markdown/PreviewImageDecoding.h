#pragma once

#include "KestrowBase/Bytes.h"

#include <QImage>
#include <QSize>

namespace kestrow {

// Decoding the bytes of a preview image, safe off the main thread. An image whose declared size
// would take more than allocationLimitMiB to hold is refused before any pixel is decoded, so a
// small file cannot claim gigabytes.
namespace PreviewImageDecoding {

inline constexpr int allocationLimitMiB = 256;

// Whether a declared size fits the limit (four bytes a pixel).
bool fits(QSize declared);
// The image; a null image when the bytes do not decode or are refused.
QImage decoded(const Bytes& data);

}  // namespace PreviewImageDecoding

}  // namespace kestrow
