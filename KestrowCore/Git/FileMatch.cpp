/*
 * Ranks file paths against a typed query whose characters must occur in order, though not side by
 * side. rank folds the query, score matches it against each folded Candidate, trying the file name
 * before the whole path, and bonus rewards well-placed matches. The best results are then sorted
 * to the front, and their byte positions become character offsets through characterOffsets. This
 * relies on folding keeping the length, so that a position in the folded bytes is also one in the
 * path.
 */
#include "KestrowCore/Git/FileMatch.h"

#include "KestrowBase/Task.h"
#include "KestrowBase/Text.h"

#include <algorithm>
#include <numeric>

namespace kestrow {

namespace {

using Bytes8 = std::vector<std::uint8_t>;

// How many candidates are scored between two checks for cancellation.
constexpr std::size_t cancellationStride = 4096;
// How many bytes past the first occurrence match will look for one that begins a word.
constexpr std::size_t lookAhead = 8;

bool isSeparator(std::uint8_t byte) { return byte == ' ' || byte == '-' || byte == '.' || byte == '/' || byte == '_'; }

bool beginsWord(const Bytes8& haystack, std::size_t position) {
    return position == 0 || isSeparator(haystack[position - 1]);
}

// Lower-cases ASCII and the accented capitals that UTF-8 writes as C3 80 to C3 9E, leaving other
// bytes alone. Adding 0x20 to the second byte turns É (C3 89) into é (C3 A9). C3 97 is the
// multiplication sign and has no lower case. One byte goes out for each byte in, which the match
// positions depend on.
template <class Bytes>
Bytes8 folded(const Bytes& input) {
    Bytes8 out;
    out.reserve(input.size());
    std::uint8_t previous = 0;
    for (auto raw : input) {
        const auto byte = static_cast<std::uint8_t>(raw);
        std::uint8_t result = byte;
        if (byte >= 'A' && byte <= 'Z') {
            result = static_cast<std::uint8_t>(byte + 0x20);
        } else if (previous == 0xC3 && byte >= 0x80 && byte <= 0x9E && byte != 0x97) {
            result = static_cast<std::uint8_t>(byte + 0x20);
        }
        out.push_back(result);
        previous = byte;
    }
    return out;
}

// Takes the first occurrence of each byte after the previous one. This finds a match from `from`
// whenever there is one, so it can serve as the last resort for match.
std::optional<std::vector<std::size_t>> earliest(const Bytes8& needle, const Bytes8& haystack, std::size_t from) {
    std::vector<std::size_t> positions;
    std::size_t next = from;
    for (std::uint8_t c : needle) {
        auto found = std::find(haystack.begin() + static_cast<std::ptrdiff_t>(next), haystack.end(), c);
        if (found == haystack.end()) return std::nullopt;
        positions.push_back(static_cast<std::size_t>(found - haystack.begin()));
        next = positions.back() + 1;
    }
    return positions;
}

// Prefers occurrences that begin a word, then falls back to earliest if that choice used up bytes
// the rest needed. With needle "ab" and haystack "xab-a", the 'a' at 1 is passed over for the one
// at 4, nothing is left for 'b', and earliest returns 1 and 2.
std::optional<std::vector<std::size_t>> match(const Bytes8& needle, const Bytes8& haystack, std::size_t from) {
    if (needle.empty()) return std::vector<std::size_t>{};
    if (from >= haystack.size()) return std::nullopt;
    std::vector<std::size_t> positions;
    std::size_t start = from;
    bool abandoned = false;
    for (std::size_t index = 0; index < needle.size(); ++index) {
        const std::uint8_t c = needle[index];
        auto found = std::find(haystack.begin() + static_cast<std::ptrdiff_t>(start), haystack.end(), c);
        if (found == haystack.end()) {
            abandoned = true;
            break;
        }
        std::size_t first = static_cast<std::size_t>(found - haystack.begin());
        std::size_t taken = first;
        // An occurrence at `start` directly continues the previous match, or opens the searched
        // part, so it is kept without looking ahead.
        if (!(first == start || first == 0 || beginsWord(haystack, first))) {
            for (std::size_t ahead = first + 1; ahead <= first + lookAhead && ahead < haystack.size(); ++ahead) {
                if (haystack[ahead] == c && beginsWord(haystack, ahead)) {
                    taken = ahead;
                    break;
                }
            }
        }
        positions.push_back(taken);
        start = taken + 1;
        if (index + 1 < needle.size() && start >= haystack.size()) {
            abandoned = true;
            break;
        }
    }
    if (!abandoned) return positions;
    return earliest(needle, haystack, from);
}

// Adds 30 for each byte that begins a word, 20 for each directly after the previous match and 40
// for a start at `from`, less the distance from first to last. "fm" in "file_match.cpp" matches at
// 0 and 5: 30 + 30 + 40 - 5 = 95.
std::int64_t bonus(const std::vector<std::size_t>& positions, const Bytes8& haystack, std::size_t from) {
    if (positions.empty()) return 0;
    std::int64_t total = 0;
    for (std::size_t index = 0; index < positions.size(); ++index) {
        if (beginsWord(haystack, positions[index])) total += 30;
        if (index > 0 && positions[index] == positions[index - 1] + 1) total += 20;
    }
    if (positions.front() == from) total += 40;
    total -= static_cast<std::int64_t>(positions.back() - positions.front());
    return total;
}

// Shorter paths first, then by text in code point order after canonical normalisation (UTF-8
// byte order is code point order; ASCII is its own normal form).
bool isBeforeAtEqualScore(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    // Equal strings must not come before each other, as sorting requires.
    if (a == b) return false;
    if (text::isAscii(a) && text::isAscii(b)) return a < b;
    return text::canonicalComposed(a) < text::canonicalComposed(b);
}

}  // namespace

// `this->path` is the member; the parameter of that name has already been moved from. Members are
// initialised in declaration order, so `path` has to be declared before `bytes`.
FileMatch::Candidate::Candidate(std::string path) : path(std::move(path)), bytes(folded(std::string_view(this->path))) {
    auto slash = std::find(bytes.rbegin(), bytes.rend(), static_cast<std::uint8_t>('/'));
    // The distance from the last slash to rend is its index plus one, where the name begins: 4 for
    // "src/main.cpp". Without a slash the whole path is the name.
    nameStart = slash == bytes.rend() ? 0 : static_cast<std::size_t>(bytes.rend() - slash);
}

std::vector<std::uint8_t> FileMatch::fold(std::string_view text) { return folded(text); }
std::vector<std::uint8_t> FileMatch::fold(const std::vector<std::uint8_t>& bytes) { return folded(bytes); }

// The needle must already be folded, because the candidate's bytes are and they are compared
// exactly.
std::optional<std::pair<std::int64_t, std::vector<std::size_t>>> FileMatch::score(const std::vector<std::uint8_t>& needle,
                                                                                  const Candidate& candidate) {
    const Bytes8& bytes = candidate.bytes;
    auto wholePath = [&]() -> std::optional<std::pair<std::int64_t, std::vector<std::size_t>>> {
        auto positions = match(needle, bytes, 0);
        if (!positions) return std::nullopt;
        // make_pair takes references, so bonus has read the positions before they are moved into
        // the pair.
        return std::make_pair(bonus(*positions, bytes, 0), std::move(*positions));
    };
    // A name contains no slash, so a needle with one can only match across the whole path.
    if (std::find(needle.begin(), needle.end(), static_cast<std::uint8_t>('/')) != needle.end()) return wholePath();
    if (auto positions = match(needle, bytes, candidate.nameStart)) {
        const auto n = static_cast<std::int64_t>(needle.size());
        const auto nameLength = static_cast<std::int64_t>(bytes.size() - candidate.nameStart);
        // Adds up to 100 for the share of the name the needle fills: "fm" in the 14 bytes of
        // "file_match.cpp" gives 1000 + 200 / 14 = 1014, and 1109 with its bonus of 95. An empty
        // needle matches even the empty name of a path ending in a slash, where max prevents a
        // division by zero.
        const std::int64_t base = 1000 + (100 * n) / std::max<std::int64_t>(nameLength, 1);
        return std::make_pair(base + bonus(*positions, bytes, candidate.nameStart), std::move(*positions));
    }
    return wholePath();
}

// Walks the ascending byte positions and the character boundaries together. Positions within one
// character give a single offset: bytes 0 and 1 of "é.txt", with é as C3 A9, both become offset 0.
std::vector<std::size_t> FileMatch::characterOffsets(const std::vector<std::size_t>& positions, std::string_view path) {
    std::vector<std::size_t> offsets;
    if (positions.empty()) return offsets;
    const auto boundaries = text::graphemeBoundaries(path);
    std::size_t next = 0;
    for (std::size_t character = 0; character + 1 < boundaries.size() && next < positions.size(); ++character) {
        const std::size_t end = boundaries[character + 1];
        if (positions[next] < end) {
            offsets.push_back(character);
            while (next < positions.size() && positions[next] < end) ++next;
        }
    }
    return offsets;
}

std::vector<FileMatch::Result> FileMatch::rank(std::string_view query, const std::vector<Candidate>& candidates,
                                               std::size_t limit) {
    std::string compact;
    for (char c : query) {
        // Blanks only separate words for the typist, so "file match" searches as "filematch".
        if (c != ' ' && c != '\t') compact.push_back(c);
    }
    const Bytes8 needle = folded(std::string_view(compact));
    std::vector<Result> results;
    if (limit == 0) return results;

    // With nothing to match, the first paths in tie order are returned, with score 0 and no
    // offsets.
    if (needle.empty()) {
        std::vector<std::size_t> order(candidates.size());
        std::iota(order.begin(), order.end(), 0);
        const std::size_t count = std::min(limit, order.size());
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                          [&](std::size_t a, std::size_t b) {
                              const auto& pa = candidates[a].path;
                              const auto& pb = candidates[b].path;
                              if (pa.size() != pb.size() || pa != pb) return isBeforeAtEqualScore(pa, pb);
                              // Duplicate paths keep their input order; partial_sort is not
                              // stable, so the index has to decide.
                              return a < b;
                          });
        for (std::size_t index = 0; index < count; ++index) results.push_back(Result{candidates[order[index]].path, 0, {}});
        return results;
    }

    struct Kept {
        std::size_t index;
        std::int64_t score;
        std::vector<std::size_t> positions;
    };
    std::vector<Kept> kept;
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        // The check also runs before the first candidate. A cancelled call returns an empty list,
        // which by itself looks the same as no match.
        if (index % cancellationStride == 0 && Task::isCancelled()) return {};
        if (auto scored = score(needle, candidates[index])) {
            kept.push_back(Kept{index, scored->first, std::move(scored->second)});
        }
    }
    auto better = [&](const Kept& a, const Kept& b) {
        if (a.score != b.score) return a.score > b.score;
        const auto& pa = candidates[a.index].path;
        const auto& pb = candidates[b.index].path;
        if (pa.size() != pb.size() || pa != pb) return isBeforeAtEqualScore(pa, pb);
        return a.index < b.index;
    };
    // Only the part that will be returned is sorted, and only those entries pay for finding
    // character boundaries below.
    const std::size_t count = std::min(limit, kept.size());
    std::partial_sort(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(count), kept.end(), better);
    for (std::size_t index = 0; index < count; ++index) {
        const auto& path = candidates[kept[index].index].path;
        results.push_back(Result{path, kept[index].score, characterOffsets(kept[index].positions, path)});
    }
    return results;
}

// Folds every path on each call; a caller that ranks the same paths repeatedly can keep the
// Candidates and use the other overload.
std::vector<FileMatch::Result> FileMatch::rank(std::string_view query, const std::vector<std::string>& paths,
                                               std::size_t limit) {
    std::vector<Candidate> candidates;
    candidates.reserve(paths.size());
    for (const auto& path : paths) candidates.emplace_back(path);
    return rank(query, candidates, limit);
}

}  // namespace kestrow
