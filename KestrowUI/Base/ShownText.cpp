#include "KestrowUI/Base/ShownText.h"

#include "KestrowBase/Text.h"

namespace kestrow {

namespace {

bool isControl(char16_t unit) { return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F); }

QString shown(std::string_view text, bool keepingLines) {
    const std::string kept = text::withoutBidirectionalControls(text);
    QString result = QString::fromUtf8(kept.data(), static_cast<qsizetype>(kept.size()));
    for (QChar& character : result) {
        const char16_t unit = character.unicode();
        if (isControl(unit) && !(keepingLines && (unit == u'\n' || unit == u'\t'))) {
            character = QChar(u' ');
        }
    }
    return result;
}

}  // namespace

QString shownText(std::string_view text) { return shown(text, false); }

QString shownLines(std::string_view text) { return shown(text, true); }

}  // namespace kestrow
