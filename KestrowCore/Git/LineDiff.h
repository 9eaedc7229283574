#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// Compares two texts line by line into hunks of a unified diff: changed lines with a few
// unchanged ones around them. Lines end at line feeds; a carriage return before a line feed stays
// part of its line's text, so text with CR LF ends compares line by line too. Pure functions.
struct LineDiff {
    // The most changed lines (old and new together) a comparison works through.
    static constexpr std::size_t defaultLimit = 5000;

    enum class Kind { context, removed, added };

    struct Line {
        Kind kind = Kind::context;
        // Without its line feed.
        std::string text;
        std::optional<std::int64_t> oldNumber;
        std::optional<std::int64_t> newNumber;
        // The last line of its text, with no line feed after it.
        bool missingNewline = false;

        bool operator==(const Line&) const = default;
    };

    struct Hunk {
        std::int64_t oldStart = 0;
        std::int64_t oldCount = 0;
        std::int64_t newStart = 0;
        std::int64_t newCount = 0;
        std::vector<Line> lines;

        // "@@ -<old range> +<new range> @@", a range being the start alone for a count of 1, else
        // "start,count".
        std::string header() const;

        bool operator==(const Hunk&) const = default;
    };

    struct TooLarge {
        // The first line that differs (the common leading lines plus 1).
        std::int64_t firstLine = 0;
        std::int64_t oldLines = 0;
        std::int64_t newLines = 0;

        bool operator==(const TooLarge&) const = default;
    };

    struct Result {
        enum class Kind { hunks, tooLarge, identical };

        Kind kind = Kind::identical;
        std::vector<Hunk> hunks;
        TooLarge tooLarge;

        bool operator==(const Result&) const = default;
    };

    // One line of an input, a view into it.
    struct TextLine {
        std::string_view text;
        bool terminated = false;
    };

    static Result compare(std::string_view oldText, std::string_view newText, std::int64_t context = 3,
                          std::size_t limit = defaultLimit);
    static std::vector<TextLine> lines(std::string_view text);
};

}  // namespace kestrow
