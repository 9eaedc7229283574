#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow {

// Ranks project-relative file paths against what is typed into Open File: a byte-wise subsequence
// match over case-folded UTF-8 that prefers word starts, and scores a match inside the file name
// far above one spread along the folders. Pure functions; rank reads its task's cancellation.
struct FileMatch {
    // One path prepared once per listing.
    struct Candidate {
        explicit Candidate(std::string path);

        std::string path;
        // The folded UTF-8 bytes of the path, as long as its UTF-8 form.
        std::vector<std::uint8_t> bytes;
        // Just after the last "/" (0 without one; the length when the path ends with "/").
        std::size_t nameStart = 0;
    };

    struct Result {
        std::string path;
        // Higher is better; 0 for every result of an empty query.
        std::int64_t score = 0;
        // Ascending offsets, in characters of the path, to highlight.
        std::vector<std::size_t> matched;

        bool operator==(const Result&) const = default;
    };

    // At most `limit` results, best first. A query of blanks only lists the shortest paths. Every
    // 4096 candidates the calling task's cancellation is read; a cancelled ranking answers nothing.
    static std::vector<Result> rank(std::string_view query, const std::vector<Candidate>& candidates, std::size_t limit);
    static std::vector<Result> rank(std::string_view query, const std::vector<std::string>& paths, std::size_t limit);

    // ASCII capitals and the two-byte forms of À to Þ (but ×) are lowered; nothing else changes.
    static std::vector<std::uint8_t> fold(std::string_view text);
    static std::vector<std::uint8_t> fold(const std::vector<std::uint8_t>& bytes);

    // The score and the matched byte positions, or none when the candidate does not match.
    static std::optional<std::pair<std::int64_t, std::vector<std::size_t>>> score(const std::vector<std::uint8_t>& needle,
                                                                                  const Candidate& candidate);
    // The characters (extended grapheme clusters) of `path` that hold any of the byte positions.
    static std::vector<std::size_t> characterOffsets(const std::vector<std::size_t>& positions, std::string_view path);
};

}  // namespace kestrow
