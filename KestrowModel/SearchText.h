#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// The one folding and word splitting of search: stored prompts, typed terms and names all pass
// through it, so they compare alike.
struct SearchText {
    // The text folded for search: letter case, diacritical marks and width folded away.
    static std::string fold(std::string_view text);
    // The search words of a text, already folded: the runs of letters and digits, in order,
    // repeats kept. A text with nothing to search gives none.
    static std::vector<std::string> words(std::string_view text);
    // The same runs of a text already folded, which is not folded again: each is a piece of it.
    // Splitting stops at the first byte that is not UTF-8.
    static std::vector<std::string> wordsOfFolded(std::string_view folded);
    // The same, as views into `folded`.
    static std::vector<std::string_view> wordPiecesOfFolded(std::string_view folded);
    // The same views, appended to `pieces` (which a caller splitting many texts reuses).
    static void appendWordPiecesOfFolded(std::string_view folded, std::vector<std::string_view>& pieces);
};

inline std::string foldedForSearch(std::string_view text) {
    return SearchText::fold(text);
}

}  // namespace kestrow
