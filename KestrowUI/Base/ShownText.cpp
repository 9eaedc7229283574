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

// Drops ESC sequences: CSI (ESC [ … final byte), OSC, DCS and the like (up to BEL or ESC \), and
// two-byte escapes; an ESC at the very end goes too.
std::string withoutTerminalSequences(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] != '\x1b') {
            kept.push_back(text[at++]);
            continue;
        }
        if (++at >= text.size()) break;
        const char kind = text[at++];
        if (kind == '[') {
            while (at < text.size() && !(text[at] >= 0x40 && text[at] <= 0x7E)) ++at;
            if (at < text.size()) ++at;
        } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
            while (at < text.size() && text[at] != '\a' && !(text[at] == '\x1b' && at + 1 < text.size() && text[at + 1] == '\\')) ++at;
            if (at < text.size()) at += text[at] == '\a' ? 1 : 2;
        } else if (std::string_view("()*+-./#%").find(kind) != std::string_view::npos && at < text.size()) {
            ++at;  // a character set or line size chosen: one byte more
        }
    }
    return kept;
}

}  // namespace

QString shownText(std::string_view text) { return shown(text, false); }

QString shownLines(std::string_view text) { return shown(text, true); }

QString shownProgramText(std::string_view text) { return shownText(withoutTerminalSequences(text)); }

}  // namespace kestrow
