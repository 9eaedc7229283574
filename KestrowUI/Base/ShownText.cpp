#include "KestrowUI/Base/ShownText.h"

#include "KestrowBase/Text.h"

namespace kestrow {

namespace {

bool isControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

}  // namespace

QString shownText(std::string_view text) {
    const std::string kept = text::withoutBidirectionalControls(text);
    QString shown = QString::fromUtf8(kept.data(), static_cast<qsizetype>(kept.size()));
    for (QChar& character : shown) {
        if (isControl(character.unicode())) {
            character = QChar(u' ');
        }
    }
    return shown;
}

}  // namespace kestrow
