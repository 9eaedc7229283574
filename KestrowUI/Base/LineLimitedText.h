#pragma once

#include <QFont>
#include <QString>

namespace kestrow {

// `text` as it reads wrapped at `width` in `font` within `lines` lines: unchanged when it fits,
// else its first lines as they wrap, each ended by a line break, and the last cut at its end with
// "…". A word-wrapped label given the result at that width shows exactly those lines.
QString lineLimited(const QString& text, const QFont& font, int width, int lines);

}  // namespace kestrow
