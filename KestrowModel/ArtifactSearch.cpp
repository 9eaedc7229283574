/*
 * Finds published pages by the beginnings of their title words. `prepare` splits the titles once,
 * and `match` then splits only the typed text and walks the candidates. Both sides go through
 * SearchText::words, which keeps them comparable.
 */
#include "KestrowModel/ArtifactSearch.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/FolderSearch.h"
#include "KestrowModel/SearchText.h"

#include <algorithm>

namespace kestrow {

std::vector<ArtifactSearch::Candidate> ArtifactSearch::prepare(const std::vector<ArtifactHit>& hits) {
    std::vector<Candidate> candidates;
    candidates.reserve(hits.size());
    for (const ArtifactHit& hit : hits) candidates.push_back(Candidate{hit, SearchText::words(hit.artifact.title)});
    return candidates;
}

std::vector<ArtifactHit> ArtifactSearch::match(std::string_view text, const std::vector<Candidate>& candidates,
                                               std::size_t limit) {
    const std::vector<std::string> words = SearchText::words(text);
    std::vector<ArtifactHit> hits;
    // One long enough word is enough, and the shorter ones must still match. Text without words
    // stops here too; otherwise the all_of below would be true for every page.
    const bool searchable = std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return text::graphemeCount(word) >= FolderSearch::minimumLength;
    });
    if (!searchable) return hits;
    for (const Candidate& candidate : candidates) {
        // Tested before adding, so a limit of 0 gives no hits.
        if (hits.size() >= limit) break;
        // Word order is free, and one title word may serve several typed ones: "re" and "rep" are
        // both met by "report".
        const bool matches = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
            return std::any_of(candidate.words.begin(), candidate.words.end(),
                               [&](const std::string& own) { return own.starts_with(word); });
        });
        if (matches) hits.push_back(candidate.hit);
    }
    return hits;
}

}  // namespace kestrow
