#include "KestrowUI/Base/DesktopTitle.h"

#include "KestrowBase/Text.h"

namespace kestrow {

namespace {

bool isControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

}  // namespace

QString desktopTitle(std::string_view text) {
    const std::string kept = text::withoutBidirectionalControls(text);
    QString title = QString::fromUtf8(kept.data(), static_cast<qsizetype>(kept.size()));
    for (QChar& character : title) {
        if (isControl(character.unicode())) {
            character = QChar(u' ');
        }
    }
    return title;
}

}  // namespace kestrow
