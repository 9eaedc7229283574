#include "KestrowProviders/Kit/JSONLFile.h"

#include "KestrowBase/JsonPaddedText.h"
#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowModel/Log.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace kestrow {

JSONLFile::JSONLFile(std::filesystem::path url, const FileSystemReading& fileSystem, std::size_t mostLineBytes,
                     LongLineBudget& budget)
    : url_(std::move(url)), fileSystem_(fileSystem), mostLineBytes_(mostLineBytes), budget_(&budget) {}

namespace {

std::string_view textOf(std::span<const std::uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The first line feed of `bytes` from `from` on, or their end. memchr scans many bytes a step,
// where a search byte by byte took a good part of a first indexing's reading.
std::span<const std::uint8_t>::iterator firstFeed(std::span<const std::uint8_t> bytes,
                                                  std::span<const std::uint8_t>::iterator from) {
    const auto left = static_cast<std::size_t>(bytes.end() - from);
    const void* found = left == 0 ? nullptr : std::memchr(std::to_address(from), '\n', left);
    return found ? from + (static_cast<const std::uint8_t*>(found) - std::to_address(from)) : bytes.end();
}

// Hands every piece of `bytes` between line feeds to `onLine`, empty pieces dropped, until it
// answers false: then the bytes consumed through that line and its line feed.
template <class Taker>
std::optional<std::size_t> handLines(std::span<const std::uint8_t> bytes, const Taker& onLine) {
    auto start = bytes.begin();
    while (start != bytes.end()) {
        const auto feed = firstFeed(bytes, start);
        if (feed != start && !onLine(textOf(std::span(start, feed)))) {
            return static_cast<std::size_t>(feed - bytes.begin()) + (feed == bytes.end() ? 0 : 1);
        }
        if (feed == bytes.end()) break;
        start = feed + 1;
    }
    return std::nullopt;
}

constexpr std::size_t padding = json::PaddedText::paddingBytes;

// Appends `piece` to the line gathered so far, growing it as a vector does but never past
// `most` bytes (the bound it is checked against) and the padding it is read with, so a line at
// the bound holds no more than that.
void gather(Bytes& line, std::span<const std::uint8_t> piece, std::size_t most) {
    const std::size_t needed = line.size() + piece.size() + padding;
    if (needed > line.capacity()) line.reserve(std::max(needed, std::min(most + padding, 2 * line.capacity())));
    line.insert(line.end(), piece.begin(), piece.end());
}

// Hands a gathered line to `onLine` with the zeros its JSON reading may read past its end, so that
// it is parsed where it lies, not copied again: the line is most of what a long prompt costs.
template <class Taker>
bool handGathered(Bytes& line, const Taker& onLine) {
    const std::size_t size = line.size();
    line.resize(size + padding, 0);
    const std::string_view text(reinterpret_cast<const char*>(line.data()), size);
    const json::PaddedText padded(text);
    return onLine(text);
}

}  // namespace

std::optional<JSONLFile::Pass> JSONLFile::read(const std::optional<IngestCursor>& after, const LineHandler& onLine) const {
    std::optional<Pass> pass = begin(after);
    if (pass) readLines(*pass, onLine);
    return pass;
}

std::optional<JSONLFile::Pass> JSONLFile::begin(const std::optional<IngestCursor>& after) const {
    const std::optional<FileMetadata> metadata = fileSystem_.metadata(url_);
    if (!metadata) return std::nullopt;
    const bool continues = after && after->inode == metadata->inode && metadata->size >= after->offset;
    Pass pass;
    pass.cursor = IngestCursor{.inode = metadata->inode,
                               .size = metadata->size,
                               .modifiedAt = metadata->modified,
                               .offset = continues ? after->offset : 0,
                               .partialLine = continues ? after->partialLine : Bytes{},
                               .state = std::nullopt};
    pass.mode = continues ? QueryChunk::Mode::append : QueryChunk::Mode::replaceAll;
    pass.metadata = *metadata;
    return pass;
}

void JSONLFile::readLines(Pass& pass, const LineHandler& onLine) const {
    readLines(pass, LineTaker([&onLine](std::string_view line) {
        onLine(line);
        return true;
    }));
}

void JSONLFile::readLines(Pass& pass, const LineTaker& onLine) const {
    std::uint64_t position = pass.cursor.offset;
    // The consumed bytes after the last line feed: the start of the line that spans a chunk's edge.
    Bytes carried = std::move(pass.cursor.partialLine);
    // Where that line starts in the file, and whether it has passed the bound: then its bytes
    // are dropped as they come, up to its line feed.
    std::uint64_t lineStart = position - std::min<std::uint64_t>(position, carried.size());
    bool skipping = false;
    // Held while a line longer than a chunk is gathered and read.
    LongLineBudget::Lease lease;
    const std::size_t before = pass.oversizedLines;
    const auto take = [&](std::string_view line) {
        if (line.size() <= mostLineBytes_) return onLine(line);
        ++pass.oversizedLines;
        return true;
    };
    // Where the taker ended the pass, if it did.
    std::optional<std::uint64_t> endedAt;
    const std::uint64_t end = pass.metadata.size;
    while (position < end) {
        const auto wanted = static_cast<std::int64_t>(std::min<std::uint64_t>(end - position, chunkSize));
        const Bytes chunk = fileSystem_.read(url_, position, wanted);
        if (chunk.empty()) break;
        const std::uint64_t chunkStart = position;
        position += chunk.size();
        std::span<const std::uint8_t> rest(chunk);
        const auto offsetOf = [&](const std::uint8_t* at) { return chunkStart + static_cast<std::uint64_t>(at - chunk.data()); };
        if (!carried.empty() || skipping) {
            // The line across the edge first: gathered up to its line feed, or dropped.
            const auto feed = firstFeed(rest, rest.begin());
            const auto piece = static_cast<std::size_t>(feed - rest.begin());
            if (!skipping && carried.size() + piece > mostLineBytes_) {
                skipping = true;
                Bytes().swap(carried);
                lease.release();
            }
            if (!skipping && !lease.isHeld() && carried.size() + piece > static_cast<std::size_t>(chunkSize)) {
                // As much as the line may still reach: the bound, or the rest of what this pass reads.
                lease = budget_->lease(static_cast<std::size_t>(std::min<std::uint64_t>(mostLineBytes_, end - lineStart)));
            }
            if (!skipping) gather(carried, std::span(rest.begin(), feed), mostLineBytes_);
            if (feed == rest.end()) continue;
            bool goesOn = true;
            if (skipping) {
                ++pass.oversizedLines;
                skipping = false;
            } else {
                goesOn = handGathered(carried, onLine);
            }
            // A line of many chunks leaves no buffer of its size behind.
            Bytes().swap(carried);
            lease.release();
            if (!goesOn) {
                endedAt = offsetOf(rest.data() + piece) + 1;
                break;
            }
            rest = rest.subspan(piece + 1);
        }
        const auto lastFeed = std::find(rest.rbegin(), rest.rend(), std::uint8_t{'\n'});
        const auto complete = static_cast<std::size_t>(rest.rend() - lastFeed);  // through the last line feed
        if (const auto consumed = handLines(rest.first(complete), take)) {
            endedAt = offsetOf(rest.data()) + *consumed;
            break;
        }
        const std::span<const std::uint8_t> tail = rest.subspan(complete);
        lineStart = position - tail.size();
        if (tail.size() > mostLineBytes_) {
            skipping = true;
        } else {
            carried.assign(tail.begin(), tail.end());
        }
    }

    if (endedAt) {
        pass.endedEarly = *endedAt < end;
        pass.cursor.offset = *endedAt;
        pass.cursor.size = *endedAt;
        pass.cursor.partialLine.clear();
        logSkipped(pass, before);
        return;
    }
    if (skipping || carried.size() > PromptStoreTunables::mostPartialLineBytes) {
        // The cursor is stored at every pass: a line still being written past the bound is
        // read again from its first byte, rather than kept whole in every stored cursor.
        position = lineStart;
        carried.clear();
    }
    pass.cursor.offset = position;
    pass.cursor.partialLine = std::move(carried);
    logSkipped(pass, before);
}

void JSONLFile::logSkipped(const Pass& pass, std::size_t before) const {
    if (pass.oversizedLines > before) {
        Log::providers.notice("{} lines of {} longer than {} bytes were skipped as unreadable",
                              pass.oversizedLines - before, Private{url_.string()}, mostLineBytes_);
    }
}

void appendLines(std::span<const std::uint8_t> bytes, std::vector<Bytes>& lines) {
    handLines(bytes, [&](std::string_view line) {
        lines.emplace_back(line.begin(), line.end());
        return true;
    });
}

std::vector<Bytes> splitLines(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> lines;
    appendLines(bytes, lines);
    return lines;
}

}  // namespace kestrow
