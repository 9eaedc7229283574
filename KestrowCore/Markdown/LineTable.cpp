/*
 * Indexes a UTF-8 text once so that line and column positions turn into UTF-16 offsets without
 * reading it again from the top. The constructor records where each line starts, in bytes and in
 * units, and whether it is all ASCII; addCheckpoints() then notes stops along the other lines.
 * Lookups only read these tables, and offset() walks characters only on a non-ASCII line. Lines
 * count from 1, so the tables are indexed by line - 1.
 */
#include "KestrowCore/Markdown/LineTable.h"

#include <algorithm>
#include <cstring>

namespace kestrow {

namespace {

struct Step {
    std::size_t bytes;
    std::int64_t units;
};

// By lead byte; continuation bytes standing alone count as one unit each.
Step stepOf(std::uint8_t lead) {
    // Four-byte characters lie beyond U+FFFF and take a surrogate pair in UTF-16, hence two units:
    // F0 9F 98 80 gives {4, 2}, while C3 A9 gives {2, 1}.
    if (lead >= 0xF0) return {4, 2};
    if (lead >= 0xE0) return {3, 1};
    if (lead >= 0xC0) return {2, 1};
    return {1, 1};
}

bool isBreak(std::uint8_t byte) {
    return byte == '\r' || byte == '\n';
}

constexpr std::uint64_t everyByte = 0x0101010101010101ull;
constexpr std::uint64_t highBits = 0x8080808080808080ull;

// Taking 1 from a zero byte sets its high bit, and ~word discards bytes that had it set before. A
// borrow can also mark the byte above a zero, but then a zero is there and the answer holds.
bool hasZeroByte(std::uint64_t word) { return ((word - everyByte) & ~word & highBits) != 0; }

// Eight bytes that are plain ASCII and hold no line break: one unit each, nothing to note.
bool isPlainWord(const std::uint8_t* bytes) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes, 8);
    return (word & highBits) == 0 && !hasZeroByte(word ^ (everyByte * '\n')) && !hasZeroByte(word ^ (everyByte * '\r'));
}

}  // namespace

LineTable::LineTable(std::string_view text) : utf8_(text.begin(), text.end()) {
    std::int64_t units = 0;
    bool ascii = true;
    std::size_t i = 0;
    while (i < utf8_.size()) {
        if (i + 8 <= utf8_.size() && isPlainWord(utf8_.data() + i)) {
            units += 8;
            i += 8;
            continue;
        }
        const std::uint8_t byte = utf8_[i];
        if (isBreak(byte)) {
            // CR LF is one break of two units: in a, CR, LF, b the second line starts at byte 3. A
            // break that ends the text opens an empty last line.
            const std::size_t length = byte == '\r' && i + 1 < utf8_.size() && utf8_[i + 1] == '\n' ? 2 : 1;
            units += static_cast<std::int64_t>(length);
            asciiOnly_.push_back(ascii);
            utf8Starts_.push_back(static_cast<std::int64_t>(i + length));
            utf16Starts_.push_back(units);
            ascii = true;
            i += length;
        } else if (byte >= 0x80) {
            const Step step = stepOf(byte);
            units += step.units;
            ascii = false;
            i += step.bytes;
        } else {
            units += 1;
            i += 1;
        }
    }
    // The last line has no break to record it, so its flag is added here, which makes one flag for
    // each line start.
    asciiOnly_.push_back(ascii);
    utf16Length_ = units;
    firstCheckpoint_.resize(asciiOnly_.size(), 0);
    // A pass of its own, because lineEndByte() needs the next line's start and the final line
    // count.
    for (std::int64_t line = 1; line <= lineCount(); ++line) {
        if (!asciiOnly_[line - 1]) addCheckpoints(line);
    }
}

void LineTable::addCheckpoints(std::int64_t line) {
    const auto start = static_cast<std::size_t>(utf8Starts_[line - 1]);
    const std::size_t end = lineEndByte(line);
    firstCheckpoint_[line - 1] = checkpoints_.size();
    Checkpoint walk{start, 0};
    // One checkpoint for each full stride, so a line of 200 bytes gets three. A character lying
    // across a boundary is passed whole: in a line of three-byte characters the first checkpoint
    // stands at byte 66 with 22 units.
    for (std::size_t boundary = start + checkpointStride; boundary <= end; boundary += checkpointStride) {
        while (walk.position < boundary && walk.position < utf8_.size()) {
            const Step step = stepOf(utf8_[walk.position]);
            walk.units += step.units;
            walk.position += step.bytes;
        }
        checkpoints_.push_back(walk);
    }
}

std::size_t LineTable::lineEndByte(std::int64_t line) const {
    return line < lineCount() ? static_cast<std::size_t>(utf8Starts_[line]) : utf8_.size();
}

std::int64_t LineTable::offset(std::int64_t line, std::int64_t column) const {
    if (line < 1) {
        return 0;
    }
    if (line > lineCount()) {
        return utf16Length_;
    }
    const auto start = static_cast<std::size_t>(utf8Starts_[line - 1]);
    const std::size_t end = lineEndByte(line);
    const auto c = static_cast<std::size_t>(std::clamp<std::int64_t>(column - 1, 0, static_cast<std::int64_t>(end - start)));
    std::int64_t units = 0;
    if (asciiOnly_[line - 1]) {
        units = static_cast<std::int64_t>(c);
    } else {
        // The walk from the line's start, taken up at the last checkpoint before the column: a
        // checkpoint is a state of that same walk, so the answer is the one a walk from the start gives.
        std::size_t position = start;
        // Column 131 has 130 bytes before it: stride 2 picks the line's second checkpoint, made
        // for byte 128, and at most two bytes are left to walk.
        if (const std::size_t stride = c / checkpointStride; stride > 0) {
            const Checkpoint& checkpoint = checkpoints_[firstCheckpoint_[line - 1] + stride - 1];
            position = checkpoint.position;
            units = checkpoint.units;
        }
        while (position < start + c && position < utf8_.size()) {
            const Step step = stepOf(utf8_[position]);
            units += step.units;
            position += step.bytes;
        }
    }
    return std::min(utf16Starts_[line - 1] + units, utf16Length_);
}

std::optional<UTF16Range> LineTable::lineRange(std::int64_t line) const {
    if (line < 1 || line > lineCount()) {
        return std::nullopt;
    }
    const std::int64_t start = utf16Starts_[line - 1];
    std::int64_t end = line < lineCount() ? utf16Starts_[line] : utf16Length_;
    const auto startByte = static_cast<std::size_t>(utf8Starts_[line - 1]);
    // Break bytes are one unit each, so byte and end step back together; a line that holds only
    // its break gets length 0.
    for (std::size_t byte = lineEndByte(line); byte > startByte && isBreak(utf8_[byte - 1]) && end > start; --byte) {
        --end;
    }
    return UTF16Range{start, end - start};
}

std::span<const std::uint8_t> LineTable::bytesFromLineOf(const MarkdownSourceRange& range) const {
    const std::int64_t line = range.start.line;
    if (line < 1 || line > lineCount()) {
        return {};
    }
    const std::size_t end = lineEndByte(line);
    const std::size_t start = std::min(static_cast<std::size_t>(utf8Starts_[line - 1] + std::max<std::int64_t>(range.start.column - 1, 0)), end);
    return std::span<const std::uint8_t>(utf8_).subspan(start, end - start);
}

std::span<const std::uint8_t> LineTable::utf8Line(std::int64_t line) const {
    if (line < 1 || line > lineCount()) {
        return {};
    }
    const auto start = static_cast<std::size_t>(utf8Starts_[line - 1]);
    return std::span<const std::uint8_t>(utf8_).subspan(start, lineEndByte(line) - start);
}

}  // namespace kestrow
