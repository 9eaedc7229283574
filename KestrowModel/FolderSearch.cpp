#include "KestrowModel/FolderSearch.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/SearchText.h"

#include <algorithm>

namespace kestrow {

FolderSearch::Candidate FolderSearch::Candidate::of(FolderHit hit) {
    std::vector<std::string> words = SearchText::words(hit.project.path.string());
    return Candidate{std::move(hit), std::move(words)};
}

std::vector<FolderHit> FolderSearch::match(std::string_view text, const std::vector<Candidate>& candidates,
                                           std::size_t limit) {
    const std::vector<std::string> words = SearchText::words(text);
    const bool searchable = std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return text::graphemeCount(word) >= minimumLength;
    });
    std::vector<FolderHit> hits;
    if (!searchable) {
        return hits;
    }
    for (const Candidate& candidate : candidates) {
        if (hits.size() >= limit) {
            break;
        }
        const bool matches = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
            return std::any_of(candidate.words.begin(), candidate.words.end(),
                               [&](const std::string& own) { return own.starts_with(word); });
        });
        if (matches) {
            hits.push_back(candidate.hit);
        }
    }
    return hits;
}

}  // namespace kestrow
