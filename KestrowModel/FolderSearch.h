#pragma once

#include "KestrowModel/FolderHit.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// Known folders found by typed words: a candidate matches when every word of the text begins one
// of the words of its folder's path.
struct FolderSearch {
    // One known folder prepared for word matching.
    struct Candidate {
        FolderHit hit;
        // The search words of the folder's path.
        std::vector<std::string> words;

        static Candidate of(FolderHit hit);
        bool operator==(const Candidate&) const = default;
    };

    // The shortest word, in characters, that makes a text searchable.
    static constexpr std::size_t minimumLength = 2;
    // How many hits the folder completion's fallback asks for.
    static constexpr std::size_t limit = 4;

    // At most `limit` hits of the matching candidates, in the candidates' order; none when no word
    // of the text has minimumLength characters.
    static std::vector<FolderHit> match(std::string_view text, const std::vector<Candidate>& candidates,
                                        std::size_t limit);
};

}  // namespace kestrow
