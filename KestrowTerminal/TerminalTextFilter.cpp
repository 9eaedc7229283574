#include "KestrowTerminal/TerminalTextFilter.h"

#include "KestrowBase/Text.h"

#include <utf8proc.h>
#include <vterm.h>

#include <memory>
#include <unordered_map>

namespace kestrow {

int TerminalTextFilter::sequenceLength(const unsigned char* bytes, std::size_t available) {
    const unsigned char lead = bytes[0];
    int length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (int index = 1; index < length; ++index) {
        if (static_cast<std::size_t>(index) >= available) {
            return -index;
        }
        const unsigned char next = bytes[index];
        if (index == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

namespace {

// A terminal of the library with nobody watching but us, to ask how it groups characters.
class CombiningProbe {
public:
    CombiningProbe() : vterm_(vterm_new(1, 8), &vterm_free) {
        vterm_set_utf8(vterm_.get(), 1);
        state_ = vterm_obtain_state(vterm_.get());
        callbacks_.putglyph = [](VTermGlyphInfo* info, VTermPos, void* user) {
            auto& probe = *static_cast<CombiningProbe*>(user);
            ++probe.glyphs_;
            probe.joined_ = info->chars[0] != 0 && info->chars[1] != 0;
            probe.width_ = info->width;
            return 1;
        };
        vterm_state_set_callbacks(state_, &callbacks_, this);
    }

    struct Answer {
        bool combines = false;
        bool addsWidth = false;  // to the glyph it joins, when both come in one read
    };

    Answer ask(char32_t codePoint) {
        if (const auto found = answers_.find(codePoint); found != answers_.end()) {
            return found->second;
        }
        vterm_state_reset(state_, 1);
        glyphs_ = 0;
        joined_ = false;
        width_ = 0;
        std::string text = "a";
        text::appendCodePoint(text, codePoint);
        vterm_input_write(vterm_.get(), text.data(), text.size());
        Answer answer;
        answer.combines = glyphs_ == 1 && joined_;
        answer.addsWidth = answer.combines && width_ != 1;
        answers_.emplace(codePoint, answer);
        return answer;
    }

private:
    std::unique_ptr<VTerm, void (*)(VTerm*)> vterm_;
    VTermState* state_ = nullptr;
    VTermStateCallbacks callbacks_{};
    int glyphs_ = 0;
    bool joined_ = false;
    int width_ = 0;
    std::unordered_map<char32_t, Answer> answers_;
};

// What the library makes of the code point after a character, asked once a thread.
CombiningProbe::Answer libraryAnswer(char32_t codePoint) {
    thread_local CombiningProbe probe;
    return probe.ask(codePoint);
}

}  // namespace

bool TerminalTextFilter::libraryCombines(char32_t codePoint) {
    if (codePoint < 0x300) {
        return false;
    }
    return libraryAnswer(codePoint).combines;
}

bool TerminalTextFilter::joinedByEmulator(char32_t codePoint) {
    if (codePoint < 0x300) {
        return false;
    }
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(codePoint));
    const bool nonSpacing = category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME;
    if (!nonSpacing && category != UTF8PROC_CATEGORY_MC) {
        return false;
    }
    const auto answer = libraryAnswer(codePoint);
    return answer.addsWidth || (nonSpacing && !answer.combines);
}

std::size_t TerminalTextFilter::marksJoinedByEmulator(std::string_view piece) {
    const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
    std::size_t used = 0;
    while (used < piece.size() && data[used] >= 0xCC) {
        const int length = sequenceLength(data + used, piece.size() - used);
        if (length <= 0 || !joinedByEmulator(codePointAt(data + used, length))) {
            break;
        }
        used += static_cast<std::size_t>(length);
    }
    return used;
}

}  // namespace kestrow
