#pragma once

#include "KestrowModel/SessionArtifact.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// Pages that sessions published, found by typed words: a page matches when every word of the
// text begins a word of its title. The pages keep the order they are given (newest first).
struct ArtifactSearch {
    struct Candidate {
        ArtifactHit hit;
        // The search words of the page's title.
        std::vector<std::string> words;
        friend bool operator==(const Candidate&, const Candidate&) = default;
    };

    // How many pages the switcher shows.
    static constexpr std::size_t limit = 4;

    static std::vector<Candidate> prepare(const std::vector<ArtifactHit>& hits);
    // At most `limit` hits in the candidates' order; none when no word of the text has two
    // characters (the folders' rule).
    static std::vector<ArtifactHit> match(std::string_view text, const std::vector<Candidate>& candidates,
                                          std::size_t limit);
};

}  // namespace kestrow
