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

std::uint64_t widened(std::uint64_t window, std::optional<std::uint64_t> ceiling) {
    std::uint64_t next = std::min(window * 4, window + widestStep);
    if (ceiling) next = std::min(next, *ceiling);
    return next;
}

}  // namespace

bool TranscriptTail::scanBackward(const std::filesystem::path& url, std::uint64_t size, const FileSystemReading& fileSystem,
                                  std::uint64_t firstWindow, std::optional<std::uint64_t> ceiling,
                                  const std::function<bool(const Bytes&)>& visit, std::size_t mostLineBytes) {
    std::uint64_t window = std::max<std::uint64_t>(firstWindow, 1);
    std::uint64_t readStart = size;  // the bytes from here to the end were read already
    // The end of the line that the last window's first edge cut, gathered back to its start.
    std::optional<Bytes> carried;
    // That line grew past the bound: its bytes are dropped back to the line feed before it.
    bool passingOver = false;
    Task::checkCancellation();
    while (true) {
        const std::uint64_t windowStart = window >= size ? 0 : size - window;
        Bytes bytes;
        if (windowStart < readStart) {
            bytes = fileSystem.read(url, windowStart, static_cast<std::int64_t>(readStart - windowStart));
        }
        readStart = std::min(readStart, windowStart);
        const bool reachedStart = windowStart == 0;

        std::span<const std::uint8_t> kept(bytes);
        if (passingOver) {
            const auto lastFeed = std::find(kept.rbegin(), kept.rend(), std::uint8_t{'\n'});
            if (lastFeed != kept.rend()) {
                kept = kept.first(static_cast<std::size_t>(kept.rend() - lastFeed));  // through that line feed
                passingOver = false;
            } else {
                kept = {};
            }
        }
        std::vector<Bytes> pieces = splitLines(kept);
        if (carried) {
            const bool endsInFeed = !kept.empty() && kept.back() == '\n';
            if (!endsInFeed && !pieces.empty()) {
                pieces.back().insert(pieces.back().end(), carried->begin(), carried->end());
            } else {
                pieces.push_back(std::move(*carried));
            }
            carried.reset();
        }
        const bool beginsWithFeed = !kept.empty() && kept.front() == '\n';
        if (!reachedStart && !passingOver && !pieces.empty() && !beginsWithFeed) {
            carried = std::move(pieces.front());
            pieces.erase(pieces.begin());
            if (carried->size() > mostLineBytes) {
                carried.reset();
                passingOver = true;
            }
        }

        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            Task::checkCancellation();
            if (piece->size() > mostLineBytes) continue;
            if (visit(*piece)) return false;
        }
        if (reachedStart) return true;
        if (ceiling && window >= *ceiling) return false;
        window = widened(window, ceiling);
        Task::checkCancellation();
    }
}

ConversationTurns TranscriptTail::turns(const std::filesystem::path& url, const FileSystemReading& fileSystem,
                                        std::optional<int> limit,
                                        const std::function<std::optional<DecodedTurn>(const Bytes&)>& decode) {
    const std::optional<FileMetadata> metadata = fileSystem.metadata(url);
    if (!metadata || metadata->size == 0) return ConversationTurns::none();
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
    for (std::size_t position = 0; position < kept.size(); ++position) {
        auto text = asTurnText(kept[position].text, turnTextLimit);
        if (!text) continue;
        result.turns.push_back(ConversationTurn{.id = static_cast<int>(position),
                                                .role = kept[position].role,
                                                .text = std::move(*text),
                                                .timestamp = kept[position].timestamp,
                                                .segment = 0});
    }
    result.isComplete = reachedStart && kept.size() < effectiveLimit;
    return result;
}

bool TranscriptTail::contains(const Bytes& line, std::string_view bytes) {
    return viewOf(line).find(bytes) != std::string_view::npos;
}

std::optional<std::string> asTurnText(std::string_view text, std::optional<std::size_t> limit) {
    std::string trimmed = text::trimmed(text);
    if (trimmed.empty()) return std::nullopt;
    if (limit && text::graphemeCount(trimmed) > *limit) {
        return text::graphemePrefix(trimmed, *limit) + "…";
    }
    return trimmed;
}

}  // namespace kestrow
