/*
 * Finds out how libvterm groups and measures a code point by writing it to a small private
 * terminal and watching the glyphs that come out. Those answers, joined with Unicode categories
 * from utf8proc, are packed into a byte of kind bits. The header's kindOf comes here when its
 * table has no answer yet, and the byte is then kept. Probes and caches are thread_local, so they
 * need no lock, and each thread asks for itself.
 */
#include "KestrowTerminal/TerminalTextFilter.h"

#include "KestrowBase/Text.h"

#include <utf8proc.h>
#include <vterm.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace kestrow {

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
            // The characters of a glyph end at a zero, so a nonzero second one means something
            // joined the first.
            probe.joined_ = info->chars[0] != 0 && info->chars[1] != 0;
            probe.width_ = info->width;
            return 1;
        };
        // The library keeps both pointers, so a probe must stay at the address where it was
        // constructed.
        vterm_state_set_callbacks(state_, &callbacks_, this);
    }

    struct Answer {
        bool combines = false;
        bool addsWidth = false;  // to the glyph it joins, when both come in one read
    };

    // The width of the one glyph the library draws for the code point alone, 0 for none or more.
    int widthAlone(char32_t codePoint) {
        // A hard reset puts the cursor back at the start, so no answer depends on the code point
        // asked before.
        vterm_state_reset(state_, 1);
        glyphs_ = 0;
        width_ = 0;
        std::string text;
        text::appendCodePoint(text, codePoint);
        vterm_input_write(vterm_.get(), text.data(), text.size());
        return glyphs_ == 1 ? width_ : 0;
    }

    Answer ask(char32_t codePoint) {
        // One kind asks up to three times for the same code point; only the first runs the
        // terminal.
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
        // With "a" and U+0301 one glyph of width 1 arrives holding both: it combines and adds
        // nothing. A letter in second place makes two glyphs, so it does not combine.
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

std::uint8_t TerminalTextFilter::askKind(char32_t codePoint) {
    const auto ask = [](char32_t asked) {
        std::uint8_t kind = 0;
        if (asked >= 0x300 && libraryAnswer(asked).combines) kind |= combinesKind;
        if (asked >= 0x300 && libraryAnswer(asked).addsWidth) kind |= widensKind;
        if (joinedByEmulatorAsked(asked)) kind |= joinedKind;
        // A width is stored only when no flag is set. Control characters get 0 without being
        // written to the probe, which would run them rather than draw them.
        if (kind != 0 || asked < 0x20 || (asked >= 0x7F && asked < 0xA0)) {
            return kind;
        }
        thread_local CombiningProbe probe;
        const int width = probe.widthAlone(asked);
        return static_cast<std::uint8_t>(width == 1 || width == 2 ? width : 0);
    };
    // kindOf reads its table only below U+10000, so these come here each time and a map answers
    // repeats.
    if (codePoint >= 0x10000) {
        thread_local std::unordered_map<char32_t, std::uint8_t> beyond;
        const auto found = beyond.find(codePoint);
        return found != beyond.end() ? found->second : beyond.emplace(codePoint, ask(codePoint)).first->second;
    }
    // The answers for the first plane are kept in a table, one a thread as the probe.
    thread_local std::unique_ptr<std::uint8_t[]> kinds;
    if (!kinds) {
        kinds = std::make_unique<std::uint8_t[]>(0x10000);
        // The flags and widths add up to far less than 0xFF, so the marker cannot be mistaken for
        // an answer.
        std::fill_n(kinds.get(), 0x10000, unknownKind);
        // From here on kindOf reads known entries directly, without calling askKind.
        kinds_ = kinds.get();
    }
    auto& known = kinds[codePoint];
    if (known == unknownKind) {
        known = ask(codePoint);
    }
    return known;
}

bool TerminalTextFilter::joinedByEmulatorAsked(char32_t codePoint) {
    if (codePoint < 0x300) {
        return false;
    }
    const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(codePoint));
    const bool nonSpacing = category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME;
    if (!nonSpacing && category != UTF8PROC_CATEGORY_MC) {
        return false;
    }
    const auto answer = libraryAnswer(codePoint);
    // A spacing mark (Mc) is joined only if it would widen its base; one the library draws by
    // itself keeps its columns.
    return answer.addsWidth || (nonSpacing && !answer.combines);
}

std::size_t TerminalTextFilter::marksJoinedByEmulator(std::string_view piece) {
    const auto* data = reinterpret_cast<const unsigned char*>(piece.data());
    std::size_t used = 0;
    // 0xCC leads U+0300 (CC 80), the lowest code point that can be joined, so smaller bytes end
    // the run without decoding. A cut-off or invalid sequence ends it too.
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
