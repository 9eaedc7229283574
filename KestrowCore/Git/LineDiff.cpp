/*
 * Turns two texts into the hunks of a unified diff. The comparison splits both into lines, sets
 * aside those shared at the start and the end, and stops early when the span left between them is
 * over the limit. Otherwise that span's lines become numbers, a longest common subsequence decides
 * which go and which come, and the outcome is laid out as one list of steps running through both
 * texts. The hunks are then cut from that list around its changes.
 */
#include "KestrowCore/Git/LineDiff.h"

#include "KestrowBase/Text.h"

#include <algorithm>
#include <unordered_map>

namespace kestrow {

namespace {

using TextLine = LineDiff::TextLine;

// One row of the merged texts. The indexes count from 0 in the whole texts, not in the middles; a
// removed step's newIndex and an added step's oldIndex are 0 and carry no meaning.
struct Step {
    enum class Kind { same, removed, added };
    Kind kind;
    std::size_t oldIndex = 0;
    std::size_t newIndex = 0;
};

// Lines compare as Unicode text (canonically equivalent forms are equal) with their line ends.
bool sameLine(const TextLine& a, const TextLine& b) {
    // A last line without its line feed differs from the same text with one, so "a" against "a\n"
    // gives a removed and an added line.
    if (a.terminated != b.terminated) return false;
    if (a.text == b.text) return true;
    // Two different ASCII texts are never canonically equivalent, so such lines skip the Unicode
    // comparison.
    if (text::isAscii(a.text) && text::isAscii(b.text)) return false;
    return text::canonicallyEqual(a.text, b.text);
}

// Each line as a number, equal numbers for equal lines, so that the edit script compares integers.
std::pair<std::vector<std::uint32_t>, std::vector<std::uint32_t>> numbered(const std::vector<TextLine>& oldLines,
                                                                           const std::vector<TextLine>& newLines,
                                                                           std::size_t from, std::size_t oldEnd,
                                                                           std::size_t newEnd) {
    std::unordered_map<std::string, std::uint32_t> ids;
    auto idOf = [&](const TextLine& line) {
        // The key must agree with sameLine: composing gives canonically equivalent texts the same
        // bytes, and the closing byte keeps a terminated line apart from an unterminated one.
        std::string key = text::isAscii(line.text) ? std::string(line.text) : text::canonicalComposed(line.text);
        key.push_back(line.terminated ? '\n' : '\0');
        // A key already present keeps its number and a new one gets the count so far, so lines x,
        // y, x become 0, 1, 0.
        return ids.emplace(std::move(key), static_cast<std::uint32_t>(ids.size())).first->second;
    };
    std::vector<std::uint32_t> a;
    std::vector<std::uint32_t> b;
    for (std::size_t index = from; index < oldEnd; ++index) a.push_back(idOf(oldLines[index]));
    for (std::size_t index = from; index < newEnd; ++index) b.push_back(idOf(newLines[index]));
    return {std::move(a), std::move(b)};
}

// A shortest edit script of the middles, as which old lines go and which new lines come: the
// longest common subsequence, walked forward so that within a change removals come first.
void editScript(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, std::vector<bool>& removed,
                std::vector<bool>& inserted) {
    const std::size_t n = a.size();
    const std::size_t m = b.size();
    removed.assign(n, false);
    inserted.assign(m, false);
    // suffix[i][j]: the longest common subsequence of a[i..] and b[j..]; at most 2500 by the limit.
    std::vector<std::uint16_t> suffix((n + 1) * (m + 1), 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint16_t& { return suffix[i * (m + 1) + j]; };
    // Filled from the end, because a cell needs those below, to the right and diagonally after it.
    // The extra last row and column stay 0 and stand for a side that has run out. At the default
    // limit that is at most 2501 by 2501 cells.
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            at(i, j) = a[i] == b[j] ? static_cast<std::uint16_t>(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));
        }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j] && at(i, j) == at(i + 1, j + 1) + 1) {
            ++i;
            ++j;
        } else if (at(i + 1, j) >= at(i, j + 1)) {
            // A tie removes the old line first: from 1, 2 to 1, 3 the walk keeps 1, marks 2 as
            // removed, and the closing loop marks 3 as inserted.
            removed[i++] = true;
        } else {
            inserted[j++] = true;
        }
    }
    while (i < n) removed[i++] = true;
    while (j < m) inserted[j++] = true;
}

LineDiff::Line lineOf(LineDiff::Kind kind, const TextLine& line, std::optional<std::int64_t> oldNumber,
                      std::optional<std::int64_t> newNumber) {
    return LineDiff::Line{kind, std::string(line.text), oldNumber, newNumber, !line.terminated};
}

std::vector<LineDiff::Hunk> hunksOf(const std::vector<Step>& steps, const std::vector<TextLine>& oldLines,
                                    const std::vector<TextLine>& newLines, std::size_t context) {
    std::vector<std::size_t> changes;
    for (std::size_t index = 0; index < steps.size(); ++index) {
        if (steps[index].kind != Step::Kind::same) changes.push_back(index);
    }
    std::vector<LineDiff::Hunk> hunks;
    if (changes.empty()) return hunks;

    std::vector<std::pair<std::size_t, std::size_t>> ranges{{changes.front(), changes.front()}};
    for (std::size_t index = 1; index < changes.size(); ++index) {
        // Every step between two changes is a "same" step.
        const std::size_t between = changes[index] - ranges.back().second - 1;
        // The context after one change would touch or overlap that before the next. With a context
        // of 3, changes at steps 10 and 17 have 6 between them and share a hunk; at 10 and 18
        // there are 7 and they split.
        if (between <= 2 * context) {
            ranges.back().second = changes[index];
        } else {
            ranges.emplace_back(changes[index], changes[index]);
        }
    }
    for (const auto& [lo, hi] : ranges) {
        const std::size_t first = lo >= context ? lo - context : 0;
        const std::size_t last = std::min(hi + context, steps.size() - 1);
        std::int64_t oldBefore = 0;
        std::int64_t newBefore = 0;
        // Counts the lines each side has before the hunk; an added step uses up no old line and a
        // removed one no new line.
        for (std::size_t index = 0; index < first; ++index) {
            if (steps[index].kind != Step::Kind::added) ++oldBefore;
            if (steps[index].kind != Step::Kind::removed) ++newBefore;
        }
        LineDiff::Hunk hunk;
        for (std::size_t index = first; index <= last; ++index) {
            const Step& step = steps[index];
            const auto oldNumber = static_cast<std::int64_t>(step.oldIndex) + 1;
            const auto newNumber = static_cast<std::int64_t>(step.newIndex) + 1;
            switch (step.kind) {
            case Step::Kind::same:
                // The two sides may be canonically equivalent yet differ in bytes; the new text is
                // the one shown.
                hunk.lines.push_back(lineOf(LineDiff::Kind::context, newLines[step.newIndex], oldNumber, newNumber));
                ++hunk.oldCount;
                ++hunk.newCount;
                break;
            case Step::Kind::removed:
                hunk.lines.push_back(lineOf(LineDiff::Kind::removed, oldLines[step.oldIndex], oldNumber, std::nullopt));
                ++hunk.oldCount;
                break;
            case Step::Kind::added:
                hunk.lines.push_back(lineOf(LineDiff::Kind::added, newLines[step.newIndex], std::nullopt, newNumber));
                ++hunk.newCount;
                break;
            }
        }
        hunk.oldStart = hunk.oldCount == 0 ? oldBefore : oldBefore + 1;
        hunk.newStart = hunk.newCount == 0 ? newBefore : newBefore + 1;
        hunks.push_back(std::move(hunk));
    }
    return hunks;
}

std::string rangeText(std::int64_t start, std::int64_t count) {
    return count == 1 ? std::to_string(start) : std::to_string(start) + "," + std::to_string(count);
}

}  // namespace

std::string LineDiff::Hunk::header() const {
    return "@@ -" + rangeText(oldStart, oldCount) + " +" + rangeText(newStart, newCount) + " @@";
}

std::vector<LineDiff::TextLine> LineDiff::lines(std::string_view text) {
    std::vector<TextLine> result;
    std::size_t start = 0;
    // A closing line feed starts no further line: "a\n" is one line and empty text is none. The
    // results are views, so the text must outlive them.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            result.push_back(TextLine{text.substr(start), false});
            break;
        }
        result.push_back(TextLine{text.substr(start, end - start), true});
        start = end + 1;
    }
    return result;
}

LineDiff::Result LineDiff::compare(std::string_view oldText, std::string_view newText, std::int64_t context,
                                   std::size_t limit) {
    const auto oldLines = lines(oldText);
    const auto newLines = lines(newText);
    std::size_t prefix = 0;
    while (prefix < oldLines.size() && prefix < newLines.size() && sameLine(oldLines[prefix], newLines[prefix])) ++prefix;
    std::size_t suffix = 0;
    // Bounded by what the prefix left, so no line counts at both ends: from a, a to a the prefix
    // takes one line, the suffix none, and one old line is removed.
    while (suffix < oldLines.size() - prefix && suffix < newLines.size() - prefix &&
           sameLine(oldLines[oldLines.size() - 1 - suffix], newLines[newLines.size() - 1 - suffix])) {
        ++suffix;
    }
    const std::size_t oldEnd = oldLines.size() - suffix;
    const std::size_t newEnd = newLines.size() - suffix;
    const std::size_t oldMiddle = oldEnd - prefix;
    const std::size_t newMiddle = newEnd - prefix;

    Result result;
    if (oldMiddle == 0 && newMiddle == 0) return result;
    // Measures the whole span from first to last difference, unchanged lines inside it included,
    // before the table is allocated.
    if (oldMiddle + newMiddle > limit) {
        result.kind = Result::Kind::tooLarge;
        result.tooLarge = TooLarge{static_cast<std::int64_t>(prefix) + 1, static_cast<std::int64_t>(oldMiddle),
                                   static_cast<std::int64_t>(newMiddle)};
        return result;
    }

    std::vector<Step> steps;
    for (std::size_t index = 0; index < prefix; ++index) steps.push_back(Step{Step::Kind::same, index, index});
    const auto [a, b] = numbered(oldLines, newLines, prefix, oldEnd, newEnd);
    std::vector<bool> removed;
    std::vector<bool> inserted;
    editScript(a, b, removed, inserted);
    std::size_t i = 0;
    std::size_t j = 0;
    while (true) {
        while (i < oldMiddle && removed[i]) steps.push_back(Step{Step::Kind::removed, prefix + i++, 0});
        // Unmarked lines on both sides are the common subsequence, equal in number and order, so
        // they pair up below. Once the new lines run out, the old ones left were all marked
        // removed and have just been taken. Replacing the first of two lines gives removed 0,
        // added 0, then same 1 and 1.
        if (j == newMiddle) break;
        if (inserted[j]) {
            steps.push_back(Step{Step::Kind::added, 0, prefix + j++});
        } else {
            steps.push_back(Step{Step::Kind::same, prefix + i++, prefix + j++});
        }
    }
    for (std::size_t index = 0; index < suffix; ++index) {
        steps.push_back(Step{Step::Kind::same, oldEnd + index, newEnd + index});
    }
    result.kind = Result::Kind::hunks;
    // A negative context counts as 0; cast to unsigned as it is, it would become a huge number.
    result.hunks = hunksOf(steps, oldLines, newLines, static_cast<std::size_t>(std::max<std::int64_t>(context, 0)));
    return result;
}

}  // namespace kestrow
