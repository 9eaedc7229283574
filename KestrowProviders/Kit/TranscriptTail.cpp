/*
 * Reads a JSONL file from its end towards its start and hands over whole lines, newest first,
 * until the visitor stops, the floor is reached or the window hits its ceiling. `scanLines` does
 * the reading; `scanBackward` runs it over a whole file, and `turns` and `page` decode its lines
 * into numbered turns. `page` also passes on the place where the scan can resume, so that a later
 * page continues from there.
 */
#include "KestrowProviders/Kit/TranscriptTail.h"

#include "KestrowBase/Task.h"
#include "KestrowBase/Text.h"
#include "KestrowProviders/Kit/JSONLFile.h"

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

namespace kestrow {

namespace {

constexpr std::uint64_t widestStep = 16 * 1024 * 1024;

// Grows the window fourfold, but by no more than `widestStep`: 1 MiB becomes 4 MiB, while 8 MiB
// becomes 24 MiB, not 32. Capping at the ceiling lets the window land on it exactly.
std::uint64_t widened(std::uint64_t window, std::optional<std::uint64_t> ceiling) {
    std::uint64_t next = std::min(window * 4, window + widestStep);
    if (ceiling) next = std::min(next, *ceiling);
    return next;
}

}  // namespace

// The window is measured back from `size`, and each round reads only the part not read yet. For
// "ab\ncd\n" with a first window of 2, the first round reads "d\n" and carries "d"; the window
// grows to 8, the second round reads "ab\nc", and the visitor gets "cd" at 3, then "ab" at 0.
TranscriptTail::Scan TranscriptTail::scanLines(const std::filesystem::path& url, const FileSystemReading& fileSystem,
                                               TurnsPage::Place from, std::uint64_t floor, std::uint64_t firstWindow,
                                               std::optional<std::uint64_t> ceiling,
                                               const std::function<bool(const Bytes&, std::uint64_t)>& visit,
                                               std::size_t mostLineBytes) {
    // Never below the floor, so that `size - floor` cannot wrap around.
    const std::uint64_t size = std::max(from.end, floor);
    // A window of zero would stay zero when multiplied and the loop would make no progress.
    std::uint64_t window = std::max<std::uint64_t>(firstWindow, 1);
    std::uint64_t readStart = size;  // the bytes from here to `size` were read already
    // The line under way: it ends at `pendingEnd` and begins before `readStart`; `carried` holds
    // its bytes read so far, unless it grew past the bound and is being passed over.
    std::uint64_t pendingEnd = size;
    Bytes carried;
    // A scan that resumes inside a line too long to show drops the rest of it, up to the first
    // newline it meets.
    bool passingOver = from.withinLine;
    // Hands over the line under way once its first byte is known; true when `visit` stops.
    const auto finishLine = [&](std::span<const std::uint8_t> head, std::uint64_t start) {
        const bool pass = passingOver;
        passingOver = false;
        // The length is checked again here because a line can outgrow the bound with its last
        // piece: with a bound of 100, 80 bytes carried and 30 in `head` make 110, and the line is
        // dropped without stopping the scan.
        if (pass || head.size() + carried.size() > mostLineBytes) {
            carried.clear();
            return false;
        }
        // `head` was read later but lies earlier in the file, so it goes in front.
        carried.insert(carried.begin(), head.begin(), head.end());
        Bytes line;
        line.swap(carried);
        // Blank lines are skipped, as is the empty piece after a newline that ends the file.
        if (line.empty()) return false;
        Task::checkCancellation();
        return visit(line, start);
    };
    Task::checkCancellation();
    while (true) {
        const std::uint64_t windowStart = size - floor <= window ? floor : size - window;
        Bytes bytes;
        if (windowStart < readStart) {
            bytes = fileSystem.read(url, windowStart, static_cast<std::int64_t>(readStart - windowStart));
        }
        readStart = windowStart;
        const std::span<const std::uint8_t> read(bytes);
        std::size_t end = read.size();  // read[0, end) still belongs to the line under way
        while (true) {
            // Searches backwards from `end`, past the bytes already given to newer lines. In
            // "ab\nc" the feed is found 3 steps before `rend`, which makes its index 2.
            const auto feed = std::find(read.rbegin() + static_cast<std::ptrdiff_t>(read.size() - end), read.rend(), std::uint8_t{'\n'});
            if (feed == read.rend()) break;
            const std::size_t at = static_cast<std::size_t>(read.rend() - feed) - 1;
            const std::uint64_t start = windowStart + at + 1;
            // The resume place is the start of the line just visited, so the next scan begins with
            // the line before it.
            if (finishLine(read.subspan(at + 1, end - at - 1), start)) return Scan{false, true, {start, false}};
            pendingEnd = windowStart + at;
            end = at;
        }
        // The floor counts as the start of a line, so what is left is finished without a newline
        // before it. If the visitor stops on this very line, the scan does not report the floor as
        // reached.
        if (windowStart == floor) {
            if (finishLine(read.first(end), floor)) return Scan{false, true, {floor, false}};
            return Scan{true, false, {floor, false}};
        }
        if (!passingOver) {
            if (end + carried.size() > mostLineBytes) {
                // Swapping with an empty buffer frees the memory, which `clear` would keep.
                Bytes().swap(carried);
                passingOver = true;
            } else {
                carried.insert(carried.begin(), read.begin(), read.begin() + static_cast<std::ptrdiff_t>(end));
            }
        }
        if (ceiling && window >= *ceiling) {
            // The line under way is read again by the next scan; one that this whole read did not
            // find the start of is too long to show and is passed over from here.
            if (pendingEnd == size) return Scan{false, false, {readStart, true}};
            // With a size of 1000 and a ceiling of 400, a scan whose oldest newline is at 700
            // resumes at 700; one that found none resumes at 600, within the line.
            return Scan{false, false, {pendingEnd, passingOver}};
        }
        window = widened(window, ceiling);
        Task::checkCancellation();
    }
}

bool TranscriptTail::scanBackward(const std::filesystem::path& url, std::uint64_t size, const FileSystemReading& fileSystem,
                                  std::uint64_t firstWindow, std::optional<std::uint64_t> ceiling,
                                  const std::function<bool(const Bytes&)>& visit, std::size_t mostLineBytes) {
    const Scan scan = scanLines(url, fileSystem, {size, false}, 0, firstWindow, ceiling,
                                [&](const Bytes& line, std::uint64_t) { return visit(line); }, mostLineBytes);
    return scan.reachedFloor;
}

namespace {

// The decoded lines a scan handed over, newest first, as turns numbered by their place among
// them: a text that trims to nothing leaves its number unused.
std::vector<ConversationTurn> numberedTurns(std::vector<DecodedTurn>& kept) {
    std::vector<ConversationTurn> turns;
    for (std::size_t position = 0; position < kept.size(); ++position) {
        auto text = asTurnText(kept[position].text, TranscriptTail::turnTextLimit);
        if (!text) continue;
        // Of three decoded lines whose middle one is blank, the turns get the ids 0 and 2.
        turns.push_back(ConversationTurn{.id = static_cast<int>(position),
                                         .role = kept[position].role,
                                         .text = std::move(*text),
                                         .timestamp = kept[position].timestamp,
                                         .segment = 0});
    }
    return turns;
}

}  // namespace

ConversationTurns TranscriptTail::turns(const std::filesystem::path& url, const FileSystemReading& fileSystem,
                                        std::optional<int> limit,
                                        const std::function<std::optional<DecodedTurn>(const Bytes&)>& decode) {
    const std::optional<FileMetadata> metadata = fileSystem.metadata(url);
    if (!metadata || metadata->size == 0) return ConversationTurns::none();
    // A negative limit counts as zero. Without a limit there is no ceiling either, and the scan
    // may read the whole file.
    const std::size_t effectiveLimit =
        limit ? static_cast<std::size_t>(std::max(*limit, 0)) : std::numeric_limits<std::size_t>::max();
    if (effectiveLimit == 0) return ConversationTurns{{}, false};

    std::vector<DecodedTurn> kept;
    const std::optional<std::uint64_t> ceiling = limit ? std::optional(turnsCeiling) : std::nullopt;
    const bool reachedStart = scanBackward(url, metadata->size, fileSystem, turnsFirstWindow, ceiling, [&](const Bytes& line) {
        if (auto turn = decode(line)) kept.push_back(std::move(*turn));
        return kept.size() >= effectiveLimit;
    });
    ConversationTurns result;
    result.turns = numberedTurns(kept);
    // A file with exactly `limit` turns is reported as incomplete, since the scan stops at the
    // last of them before it can tell that nothing older follows.
    result.isComplete = reachedStart && kept.size() < effectiveLimit;
    return result;
}

TurnsPage TranscriptTail::page(const std::filesystem::path& url, const FileSystemReading& fileSystem,
                               std::optional<TurnsPage::Place> from, std::optional<TurnsPage::Place> until, int limit,
                               const std::function<std::optional<DecodedTurn>(const Bytes&)>& decode) {
    const std::optional<FileMetadata> metadata = fileSystem.metadata(url);
    const std::uint64_t size = metadata ? metadata->size : 0;
    TurnsPage page;
    page.from = from.value_or(TurnsPage::Place{size, false});
    // A file now shorter than the place was written anew: its older lines are not those shown.
    if (page.from.end > size || page.from.end == 0) return page;
    // The page reads nothing before `until`; the minimum keeps the floor from lying beyond the
    // place it starts from.
    const std::uint64_t floor = until ? std::min(until->end, page.from.end) : 0;
    std::vector<DecodedTurn> kept;
    // At least one turn is asked for, even when the limit is zero or negative.
    const std::size_t most = static_cast<std::size_t>(std::max(limit, 1));
    const Scan scan = scanLines(url, fileSystem, page.from, floor, turnsFirstWindow, turnsCeiling,
                                [&](const Bytes& line, std::uint64_t) {
                                    if (auto turn = decode(line)) kept.push_back(std::move(*turn));
                                    return kept.size() >= most;
                                });
    page.turns = numberedTurns(kept);
    if (scan.reachedFloor) {
        // Everything down to `until` was read, so older turns go on from that place; without one,
        // or with one at 0, the file's start was reached and `older` is left as it is.
        if (until && until->end > 0) page.older = until;
    } else {
        page.older = scan.resume;
    }
    return page;
}

bool TranscriptTail::contains(const Bytes& line, std::string_view bytes) {
    return viewOf(line).find(bytes) != std::string_view::npos;
}

std::optional<std::string> asTurnText(std::string_view text, std::optional<std::size_t> limit) {
    std::string trimmed = text::trimmed(text);
    if (trimmed.empty()) return std::nullopt;
    if (limit && text::graphemeCount(trimmed) > *limit) {
        // The limit counts graphemes, so no visible character is split, and "…" comes on top of
        // it: "abcdef" with a limit of 3 gives "abc…".
        return text::graphemePrefix(trimmed, *limit) + "…";
    }
    return trimmed;
}

}  // namespace kestrow
