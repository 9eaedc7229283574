#pragma once

#include "KestrowModel/SessionSummary.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// One session found by search: what matched, an excerpt of the matched prompt with the places
// of the search terms in it, and a score (higher is better).
struct SearchHit {
    // What matched. The raw values are fixed: callers may keep them.
    enum class Kind : std::uint8_t { name = 0, project = 1, location = 2, branch = 3, prompt = 4 };

    // A part of `snippet` as UTF-8 byte offsets, `end` excluded. Both always fall on character
    // (grapheme cluster) boundaries, so the part can be cut out and shown as it is.
    struct TextRange {
        std::size_t begin = 0;
        std::size_t end = 0;

        friend bool operator==(const TextRange&, const TextRange&) = default;
    };

    SessionSummary summary;
    Kind kind = Kind::name;
    std::optional<std::string> snippet{};  // only for a prompt that matched
    std::vector<TextRange> highlights{};   // sorted by begin; empty without a snippet
    double score = 0;

    const SessionKey& id() const { return summary.key; }

    friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

}  // namespace kestrow
