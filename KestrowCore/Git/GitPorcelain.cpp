/*
 * Parses the NUL-separated answer of git's status into head, upstream and counts, and compares it
 * with a head that was read separately. `parse` cuts the output into pieces and routes each by its
 * first byte: headers fill a temporary state, entries raise the counts. The upstream is put
 * together after the loop, because its name and its ahead and behind numbers come from two
 * headers. GitService uses the comparison to reject a status taken under another head.
 */
#include "KestrowCore/Git/GitPorcelain.h"

#include "KestrowBase/Hash.h"
#include "KestrowBase/Text.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace kestrow {

namespace {

// None unless the whole text is a number that fits 64 bits: "12" gives 12, while "", "12x" and an
// overflowing number give none.
std::optional<std::int64_t> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Runs of spaces give no empty words, so each word has at least one byte, which `substr(1)` in
// `readHeader` relies on. The views point into `text` and must not outlive it.
std::vector<std::string_view> wordsOf(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

// The XY field of a "1" or "2" record: the second space-separated field, exactly two bytes.
void countEntry(std::string_view record, GitChangeCounts& counts) {
    std::size_t first = record.find(' ');
    if (first == std::string_view::npos) return;
    std::size_t second = record.find(' ', first + 1);
    std::string_view xy = record.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                    : second - first - 1);
    if (xy.size() != 2) return;
    // A dot means no change on that side. "MM" raises both counts for a single file, so the two do
    // not add up to a number of files.
    if (xy[0] != '.') ++counts.staged;
    if (xy[1] != '.') ++counts.notStaged;
}

// The numbers wait here, since they are used only if an upstream name was read too.
struct HeaderState {
    std::optional<std::string> commit;
    std::optional<std::string> branch;
    std::optional<std::string> upstreamName;
    std::optional<std::int64_t> ahead;
    std::optional<std::int64_t> behind;
};

void readHeader(std::string_view line, HeaderState& state) {
    auto valueAfter = [&](std::string_view prefix) -> std::optional<std::string> {
        if (!line.starts_with(prefix)) return std::nullopt;
        return std::string(line.substr(prefix.size()));
    };
    if (auto value = valueAfter("branch.oid ")) {
        state.commit = *value == "(initial)" ? std::nullopt : value;
    } else if (auto head = valueAfter("branch.head ")) {
        state.branch = *head == "(detached)" ? std::nullopt : head;
    } else if (auto upstream = valueAfter("branch.upstream ")) {
        state.upstreamName = upstream;
    } else if (auto ab = valueAfter("branch.ab ")) {
        const auto pieces = wordsOf(*ab);
        if (pieces.size() != 2) return;
        // The sign is cut off because from_chars accepts no plus; position tells the two apart.
        // "+2 -1" gives ahead 2 and behind 1.
        state.ahead = decimal(pieces[0].substr(1));
        state.behind = decimal(pieces[1].substr(1));
    }
}

}  // namespace

GitPorcelain GitPorcelain::parse(const Bytes& output, bool isTruncated) {
    const std::string_view bytes = viewOf(output);
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t end = bytes.find('\0', start);
        if (end == std::string_view::npos) end = bytes.size();
        // Dropping empty pieces guarantees that `piece.front()` below has a byte to read.
        if (end > start) pieces.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    // Pieces exist only when there are bytes, so testing them first keeps `back()` off an empty
    // view.
    if (isTruncated && !pieces.empty() && bytes.back() != '\0') pieces.pop_back();

    HeaderState header;
    GitChangeCounts counts;
    bool skipNext = false;
    for (std::string_view piece : pieces) {
        if (skipNext) {
            skipNext = false;
            continue;
        }
        switch (piece.front()) {
        case '#': {
            std::string line = text::validUtf8(piece);
            if (line.size() >= 2) readHeader(std::string_view(line).substr(2), header);
            break;
        }
        case '1':
            countEntry(piece, counts);
            break;
        case '2':
            countEntry(piece, counts);
            // A rename or copy record is followed by the old path as a piece of its own.
            // Unskipped, an old path such as "utils.cpp" would be counted as a conflict because of
            // its first letter.
            skipNext = true;
            break;
        case 'u':
            ++counts.conflicted;
            break;
        case '?':
            ++counts.untracked;
            break;
        default:
            break;
        }
    }
    counts.complete = !isTruncated;

    GitPorcelain porcelain;
    porcelain.commit = std::move(header.commit);
    porcelain.branch = std::move(header.branch);
    if (header.upstreamName) porcelain.upstream = GitUpstream{*header.upstreamName, header.ahead, header.behind};
    porcelain.counts = counts;
    return porcelain;
}

// The commit in `answer` is not looked at for an unborn head: it is enough that this status has
// none.
bool GitPorcelain::agrees(const GitHeadAnswer& answer) const {
    switch (answer.head.kind) {
    case GitHead::Kind::branch:
        return branch == answer.head.name && commit == answer.commit;
    case GitHead::Kind::unborn:
        return branch == answer.head.name && !commit;
    case GitHead::Kind::detached:
        return !branch && commit == answer.commit;
    }
    return false;
}

}  // namespace kestrow

// Covers the same four fields as the defaulted equality, with 0 for an absent one, so equal
// answers hash alike.
std::size_t std::hash<kestrow::GitPorcelain>::operator()(const kestrow::GitPorcelain& porcelain) const noexcept {
    using kestrow::detail::combineHash;
    std::size_t seed = porcelain.commit ? std::hash<std::string>{}(*porcelain.commit) : 0;
    seed = combineHash(seed, porcelain.branch ? std::hash<std::string>{}(*porcelain.branch) : 0);
    seed = combineHash(seed, porcelain.upstream ? std::hash<kestrow::GitUpstream>{}(*porcelain.upstream) : 0);
    return combineHash(seed, std::hash<kestrow::GitChangeCounts>{}(porcelain.counts));
}
