#pragma once

#include "KestrowCore/Markdown/MarkdownTree.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrow {

// A range of UTF-16 code units.
struct UTF16Range {
    std::int64_t location = 0;
    std::int64_t length = 0;
    bool operator==(const UTF16Range&) const = default;
};

// Maps the tree's positions (line, UTF-8 byte column) of one text to UTF-16 offsets of the
// editor's text. Lines are numbered from 1; CR, LF and CR LF each end a line.
class LineTable {
public:
    explicit LineTable(std::string_view text);

    std::int64_t lineCount() const { return static_cast<std::int64_t>(utf8Starts_.size()); }
    std::int64_t utf16Length() const { return utf16Length_; }

    // A column inside a multi-byte character maps to the offset after it; a column past the
    // line's end is clamped to the start of the next line; a line past the last gives the length.
    std::int64_t offset(std::int64_t line, std::int64_t column) const;
    std::int64_t offset(const MarkdownPosition& position) const { return offset(position.line, position.column); }
    // The line's content without its line break.
    std::optional<UTF16Range> lineRange(std::int64_t line) const;
    // From the range's start to the end of its line, the break included.
    std::span<const std::uint8_t> bytesFromLineOf(const MarkdownSourceRange& range) const;
    // The line's bytes, its break included; empty outside the text.
    std::span<const std::uint8_t> utf8Line(std::int64_t line) const;

private:
    // Where the walk over a non-ASCII line's characters stands at the first character start at or
    // after each `checkpointStride` bytes of the line: an offset then walks at most that far.
    struct Checkpoint {
        std::size_t position = 0;
        std::int64_t units = 0;
    };
    static constexpr std::size_t checkpointStride = 64;

    std::size_t lineEndByte(std::int64_t line) const;
    void addCheckpoints(std::int64_t line);

    std::vector<std::uint8_t> utf8_;
    std::vector<std::int64_t> utf8Starts_{0};
    std::vector<std::int64_t> utf16Starts_{0};
    std::vector<bool> asciiOnly_;
    // For each line, the index of its first checkpoint (the one at its second stride); unused
    // for an ASCII line.
    std::vector<std::size_t> firstCheckpoint_;
    std::vector<Checkpoint> checkpoints_;
    std::int64_t utf16Length_ = 0;
};

}  // namespace kestrow
