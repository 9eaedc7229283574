#pragma once

#include "KestrowTerminal/TerminalSequenceScanner.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow {

// Stands between program output and the emulator library so that what the library makes of
// the bytes does not depend on how they were cut into reads. The library decodes UTF-8 itself,
// but a character split across reads, an invalid byte at the end of a read and a run of text
// that starts after a non-ASCII character (the library then skips the DEC line-drawing
// translation) all come out differently from the same bytes in one read; C1 code points give
// it a negative width; and it keeps one code point per input byte on its stack.
//
// So the library only ever sees whole, valid UTF-8: each invalid sequence becomes U+FFFD (one
// per maximal invalid part, as Unicode recommends), C1 code points too, and a character still
// incomplete at the end of a read waits for the next one. Pieces end where ASCII follows
// non-ASCII (while a character set may have been designated: keepAsciiApart), so every run of
// text starts in the character set it is printed in, and are at
// most maximumPiece bytes, cut only between two ASCII bytes (or, in a long run of non-ASCII,
// before a character the library does not combine with the one before it).
class TerminalTextFilter {
public:
    static constexpr std::size_t maximumPiece = 4096;

    // Calls piece(std::string_view) for each piece, in order. `textSpans` are the stretches of
    // the bytes that are text (outside them they are sequences), in order, `afterText` whether
    // the byte before them was the last of a printable character; they tell pieceFollowsText.
    template <class Piece>
    void feed(std::string_view bytes, Piece&& piece, std::span<const TerminalTextSpan> textSpans, bool afterText = false);

    // During a piece call: whether the piece goes straight on from a printable character in the
    // stream, so that the library would have taken both in one run had they come in one read.
    bool pieceFollowsText() const { return pieceFollowsText_; }

    // During a piece call: where the piece stands in the bytes fed, when it holds them as they
    // came (a piece that goes on from a character cut by the last read is cut from a copy of
    // them); none for a repaired piece or one that begins with the carried character.
    std::optional<std::size_t> offsetInFed(std::string_view piece, std::string_view bytes) const {
        if (const auto offset = offsetWithin(piece, bytes)) return offset;
        const auto joined = offsetWithin(piece, joined_);
        if (joinedCarry_ == 0 || !joined || *joined < joinedCarry_) return std::nullopt;
        return *joined - joinedCarry_;
    }

    // During a piece call: where the piece begins in the bytes fed, repaired or not (a repaired
    // piece holds them as they came up to its first repair); none for one that begins with the
    // carried character.
    std::optional<std::size_t> pieceStartInFed() const {
        if (joinedCarry_ == 0) return pieceStart_;
        if (pieceStart_ < joinedCarry_) return std::nullopt;
        return pieceStart_ - joinedCarry_;
    }

    // A character other than ASCII as the filter decoded it on its way: the code point and what
    // the library and the emulator make of it, so that nobody decodes the piece again.
    // (One word: a byte stored on its own may alias anything, so the filter's loop would read
    // its state again after each.)
    struct Decoded {
        std::uint32_t bits = 0;
        char32_t codePoint() const { return bits & 0xFFFFFF; }
        std::uint8_t kind() const { return static_cast<std::uint8_t>(bits >> 24); }
        int plainWidth() const { return kind() & widthKind; }
        bool joinsGlyphInPlace() const { return joinsInPlace(kind()); }
    };
    // During a piece call: what each character other than ASCII in the piece (or a part of it)
    // is, at the index of its first byte in that part; none for a repaired piece, whose bytes
    // are not those decoded, and for bytes that are all ASCII. Other entries hold nothing.
    const Decoded* decodedOf(std::string_view part) const {
        if (decodedBase_ == nullptr || part.data() < decodedBase_ || part.data() + part.size() > decodedBase_ + decodedSize_) {
            return nullptr;
        }
        return decoded_.data() + (part.data() - decodedBase_);
    }

    // Whether printable ASCII that goes on from other text begins a piece of its own (as it
    // does unless told otherwise): needed only once a character set may have been designated,
    // for the library translates ASCII by it only at the front of a write.
    void keepAsciiApart(bool apart) { asciiApart_ = apart; }

    bool hasIncompleteCharacter() const { return carryLength_ != 0; }
    // Bytes that feed would hand on in one piece as they stand: ASCII, no more than a piece, and
    // no character waiting to be completed.
    bool isPlainAscii(std::string_view bytes) const { return carryLength_ == 0 && bytes.size() <= maximumPiece && isAscii(bytes); }
    // Ends a character left incomplete: it becomes U+FFFD, before bytes that do not come
    // through feed.
    template <class Piece>
    void finishCharacter(Piece&& piece) {
        if (carryLength_ != 0) {
            carryLength_ = 0;
            piece(std::string_view("\xEF\xBF\xBD"));
        }
    }
    void reset() { carryLength_ = 0; }

    // Whether the emulator library joins the code point to the character before it (a
    // combining mark, a zero-width joiner); asked of the library itself.
    static bool libraryCombines(char32_t codePoint) { return codePoint >= 0x300 && (kindOf(codePoint) & combinesKind) != 0; }
    // Whether the code point is a combining mark that the emulator joins to the glyph before it
    // itself, in no column, because the library would lay it out otherwise than tmux: a
    // non-spacing or enclosing mark (Unicode's Mn and Me, to which tmux's wcwidth gives 0) that
    // the library takes for a character of its own (most marks newer than its tables), and a
    // mark of East Asian width W (U+3099, U+302A-U+302F) by whose width the library moves the
    // cursor when it comes in one read with its base, but not when a read cuts between them.
    // Such marks stay in the piece, the emulator joins them where it finds them.
    static bool joinedByEmulator(char32_t codePoint) { return codePoint >= 0x300 && (kindOf(codePoint) & joinedKind) != 0; }
    // The columns of a character that the library draws alone as a glyph of one or two columns,
    // as tmux lays it out, joined to nothing before it: 0 for any other (a mark, a joiner, a
    // character of no column).
    static int plainWidth(char32_t codePoint) { return kindOf(codePoint) & widthKind; }
    // The code point and length of the valid UTF-8 sequence that starts the bytes (as the
    // filter hands them on), or a length of 0 when it is not one.
    static std::pair<char32_t, int> decode(std::string_view bytes) {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
        const int length = sequenceLength(data, bytes.size());
        return length > 0 ? std::pair{codePointAt(data, length), length} : std::pair{char32_t{0}, 0};
    }
    // The bytes of the valid UTF-8 character that begins with the byte.
    static std::size_t characterLength(char lead) {
        const auto byte = static_cast<unsigned char>(lead);
        return byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    }
    // Whether the piece begins with a mark the emulator joins itself, and how many bytes those
    // marks take.
    static std::size_t marksJoinedByEmulator(std::string_view piece);
    // Whether the code point, right after a glyph and its marks, joins that glyph in its cell
    // and takes no column, wherever a read cut: a mark the library combines without widening
    // the glyph, or one the emulator joins itself.
    static bool joinsGlyphInPlace(char32_t codePoint) { return joinsInPlace(kindOf(codePoint)); }

private:
    // What the library and the emulator make of a code point, asked once: the width of a plain
    // character (plainWidth), and whether it combines or the emulator joins it.
    static constexpr std::uint8_t widthKind = 3;
    static constexpr std::uint8_t joinedKind = 4;
    static constexpr std::uint8_t combinesKind = 8;
    static constexpr std::uint8_t widensKind = 16;  // combines, adding its width to the glyph's
    static constexpr std::uint8_t unknownKind = 0xFF;
    static std::uint8_t kindOf(char32_t codePoint) {
        if (codePoint < 0x10000 && kinds_ != nullptr && kinds_[codePoint] != unknownKind) {
            return kinds_[codePoint];
        }
        return askKind(codePoint);
    }
    static std::uint8_t askKind(char32_t codePoint);
    static bool joinsInPlace(std::uint8_t kind) { return (kind & joinedKind) != 0 || (kind & (combinesKind | widensKind)) == combinesKind; }
    static bool joinedByEmulatorAsked(char32_t codePoint);
    // This thread's table of kinds for the first plane, once made (constant-initialised, so
    // reading it costs no call).
    static inline thread_local const std::uint8_t* kinds_ = nullptr;

    // How many bytes of a valid UTF-8 sequence start at `bytes` (1 to 4), 0 when they cannot
    // start one, or -n when the n bytes there are a valid start cut off by the end.
    static int sequenceLength(const unsigned char* bytes, std::size_t available);
    static bool isAscii(std::string_view bytes);

    // `textSpans` are offsets into the bytes after the first `carried` of these.
    template <class Piece>
    void feedChecked(std::string_view bytes, Piece& piece, std::span<const TerminalTextSpan> textSpans, std::size_t carried,
                     bool afterText);
    template <class Piece>
    void feedAscii(std::string_view bytes, Piece& piece);
    static bool isText(unsigned char byte) { return byte >= 0x20 && byte != 0x7f; }
    // The code point of the valid sequence of `length` bytes there.
    static char32_t codePointAt(const unsigned char* bytes, int length) {
        char32_t codePoint = bytes[0] & (0x7F >> length);
        for (int extra = 1; extra < length; ++extra) {
            codePoint = (codePoint << 6) | (bytes[extra] & 0x3F);
        }
        return codePoint;
    }
    static std::optional<std::size_t> offsetWithin(std::string_view piece, std::string_view whole) {
        const auto begin = reinterpret_cast<std::uintptr_t>(whole.data());
        const auto pieceBegin = reinterpret_cast<std::uintptr_t>(piece.data());
        if (pieceBegin < begin || pieceBegin + piece.size() > begin + whole.size()) return std::nullopt;
        return pieceBegin - begin;
    }

    char carry_[4] = {};
    std::size_t carryLength_ = 0;
    bool carryFollowsText_ = false;
    bool pieceFollowsText_ = false;
    std::size_t pieceStart_ = 0;
    std::string joined_;
    std::size_t joinedCarry_ = 0;  // the carried bytes at the front of joined_ during its feed
    std::string repaired_;
    bool asciiApart_ = true;
    // The characters of the piece being passed on, decoded once (decodedOf).
    std::vector<Decoded> decoded_;
    const char* decodedBase_ = nullptr;
    std::size_t decodedSize_ = 0;
};

inline int TerminalTextFilter::sequenceLength(const unsigned char* bytes, std::size_t available) {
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

inline bool TerminalTextFilter::isAscii(std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t index = 0;
    for (; index + 8 <= bytes.size(); index += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + index, 8);
        if ((word & 0x8080808080808080ull) != 0) {
            return false;
        }
    }
    for (; index < bytes.size(); ++index) {
        if ((static_cast<unsigned char>(data[index]) & 0x80) != 0) {
            return false;
        }
    }
    return true;
}

template <class Piece>
void TerminalTextFilter::feedAscii(std::string_view bytes, Piece& piece) {
    pieceFollowsText_ = false;  // ASCII joins nothing before it
    while (bytes.size() > maximumPiece) {
        piece(bytes.substr(0, maximumPiece));
        bytes.remove_prefix(maximumPiece);
    }
    if (!bytes.empty()) {
        piece(bytes);
    }
}

template <class Piece>
void TerminalTextFilter::feed(std::string_view bytes, Piece&& piece, std::span<const TerminalTextSpan> textSpans, bool afterText) {
    if (carryLength_ != 0) {
        // The character begun in the last read goes on with these bytes, in one piece.
        joined_.assign(carry_, carryLength_);
        joined_.append(bytes);
        const std::size_t carried = carryLength_;
        carryLength_ = 0;
        joinedCarry_ = carried;
        feedChecked(std::string_view(joined_), piece, textSpans, carried, carryFollowsText_);
        joinedCarry_ = 0;
        return;
    }
    if (isAscii(bytes)) {
        feedAscii(bytes, piece);
        return;
    }
    feedChecked(bytes, piece, textSpans, 0, afterText);
}

template <class Piece>
void TerminalTextFilter::feedChecked(std::string_view bytes, Piece& piece, std::span<const TerminalTextSpan> textSpans, std::size_t carried,
                                     bool afterText) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    // Bytes from `start` are passed on as they stand until a repair is needed; from then on
    // the piece is built in repaired_.
    std::size_t start = 0;
    std::size_t pieceStart = 0;  // where the current piece began, in `bytes`
    bool repairing = false;
    repaired_.clear();
    // Asked at places that only grow, each with its own place in the spans, so the spans are
    // walked once.
    const auto textBefore = [&](std::size_t at, std::size_t& span) {
        if (at == 0) return afterText;
        if (!isText(data[at - 1])) return false;
        if (at - 1 < carried) return true;  // a byte of the character carried over from text
        const std::size_t position = at - 1 - carried;
        while (span < textSpans.size() && textSpans[span].end <= position) ++span;
        return span < textSpans.size() && textSpans[span].begin <= position;
    };
    std::size_t pieceSpan = 0;
    const auto followsText = [&](std::size_t at) { return textBefore(at, pieceSpan); };
    std::size_t runSpan = 0;  // for the text the piece goes on through (marks, ASCII after text)
    const auto textGoesOn = [&](std::size_t at) { return textBefore(at, runSpan) && textBefore(at + 1, runSpan); };
    const auto passOn = [&](std::size_t end) {
        pieceFollowsText_ = followsText(pieceStart);
        pieceStart_ = pieceStart;
        pieceStart = end;
        if (repairing) {
            repaired_.append(bytes.substr(start, end - start));
            if (!repaired_.empty()) {
                piece(std::string_view(repaired_));
            }
            repaired_.clear();
            repairing = false;
        } else if (end > start) {
            decodedBase_ = bytes.data() + start;
            decodedSize_ = end - start;
            piece(bytes.substr(start, end - start));
            decodedBase_ = nullptr;
        }
        start = end;
    };
    const auto replace = [&](std::size_t at, std::size_t length) {
        repaired_.append(bytes.substr(start, at - start));
        repaired_.append(replacement);
        repairing = true;
        start = at + length;
    };
    Decoded* decodedStore = decoded_.data();
    std::size_t decodedCapacity = decoded_.size();
    std::size_t asciiRun = 0;     // ASCII bytes since the last non-ASCII one
    std::size_t pieceLength = 0;  // bytes in the current piece
    bool afterNonAscii = false;
    // Marks the emulator joins go on in the piece, which the emulator cuts around them again;
    // a piece is never cut for its length just before or after them (its length is counted
    // again from them). What follows them goes on in the piece only when they are text, so that
    // it follows text; after others it begins a piece.
    bool inJoinedMarks = false;
    std::size_t marksEnd = 0;  // after the last of them
    const auto endJoinedMarks = [&](std::size_t at) {
        if (inJoinedMarks) {
            if (!textBefore(marksEnd, runSpan)) passOn(at);
            pieceLength = 0;
            inJoinedMarks = false;
        }
    };
    for (std::size_t index = 0; index < size;) {
        const unsigned char byte = data[index];
        if (byte < 0x80) {
            if (afterNonAscii && !asciiApart_ && byte >= 0x20 && byte < 0x7f && !inJoinedMarks && pieceLength < maximumPiece &&
                textGoesOn(index)) {
                afterNonAscii = false;
            }
            if (afterNonAscii || (pieceLength >= maximumPiece && asciiRun > 0)) {
                passOn(index);
                pieceLength = 0;
                inJoinedMarks = false;
            }
            afterNonAscii = false;
            ++asciiRun;
            ++pieceLength;
            ++index;
            continue;
        }
        const int length = sequenceLength(data + index, size - index);
        if (length > 0 && !(length == 2 && byte == 0xC2 && data[index + 1] < 0xA0)) {
            // A valid character, no C1 control: most text.
            const char32_t codePoint = codePointAt(data + index, length);
            const std::uint8_t kind = kindOf(codePoint);
            // U+0300 is the first code point the library combines or the emulator joins.
            if (codePoint >= 0x300 && (kind & joinedKind) != 0) {
                if (!inJoinedMarks) {
                    pieceLength = 0;
                    inJoinedMarks = true;
                }
                marksEnd = index + static_cast<std::size_t>(length);
            } else {
                endJoinedMarks(index);
            }
            if (pieceLength >= maximumPiece && !(codePoint >= 0x300 && (kind & combinesKind) != 0)) {
                passOn(index);
                pieceLength = 0;
            }
            // Kept after any cut above, at its place in the piece it goes in.
            if (index - pieceStart >= decodedCapacity) {
                decoded_.resize(2 * (index - pieceStart + 1));
                decodedStore = decoded_.data();
                decodedCapacity = decoded_.size();
            }
            decodedStore[index - pieceStart].bits = codePoint | static_cast<std::uint32_t>(kind) << 24;
            index += static_cast<std::size_t>(length);
            pieceLength += static_cast<std::size_t>(length);
            afterNonAscii = true;
            asciiRun = 0;
            continue;
        }
        if (length < 0) {
            // Cut off by the end of the read: kept for the next one.
            inJoinedMarks = false;
            passOn(index);
            carryFollowsText_ = followsText(index);
            carryLength_ = static_cast<std::size_t>(-length);
            std::memcpy(carry_, data + index, carryLength_);
            return;
        }
        endJoinedMarks(index);
        if (length == 0) {
            // An invalid byte, or the valid start of a sequence that does not go on.
            std::size_t invalid = 1;
            while (invalid < 4 && index + invalid < size && sequenceLength(data + index, invalid + 1) == -static_cast<int>(invalid + 1)) {
                ++invalid;
            }
            replace(index, invalid);
            index += invalid;
            pieceLength += replacement.size();
        } else {
            if (pieceLength >= maximumPiece) {
                passOn(index);
                pieceLength = 0;
            }
            replace(index, 2);  // a C1 control as a character
            index += 2;
            pieceLength += replacement.size();
        }
        afterNonAscii = true;
        asciiRun = 0;
    }
    passOn(size);
}

}  // namespace kestrow
