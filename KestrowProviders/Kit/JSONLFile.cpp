#include "KestrowProviders/Kit/JSONLFile.h"

#include "KestrowCore/Tunables/PromptStoreTunables.h"

#include <algorithm>

namespace kestrow {

JSONLFile::JSONLFile(std::filesystem::path url, const FileSystemReading& fileSystem)
    : url_(std::move(url)), fileSystem_(fileSystem) {}

namespace {

std::string_view textOf(std::span<const std::uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Hands every piece of `bytes` between line feeds to `onLine`, empty pieces dropped.
void handLines(std::span<const std::uint8_t> bytes, const JSONLFile::LineHandler& onLine) {
    auto start = bytes.begin();
    while (start != bytes.end()) {
        const auto feed = std::find(start, bytes.end(), std::uint8_t{'\n'});
        if (feed != start) onLine(textOf(std::span(start, feed)));
        if (feed == bytes.end()) break;
        start = feed + 1;
    }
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
    std::uint64_t position = pass.cursor.offset;
    // The consumed bytes after the last line feed: the start of the line that spans a chunk's edge.
    Bytes carried = std::move(pass.cursor.partialLine);
    const std::uint64_t end = pass.metadata.size;
    while (position < end) {
        const auto wanted = static_cast<std::int64_t>(std::min<std::uint64_t>(end - position, chunkSize));
        const Bytes chunk = fileSystem_.read(url_, position, wanted);
        if (chunk.empty()) break;
        position += chunk.size();
        std::span<const std::uint8_t> rest(chunk);
        const auto lastFeed = std::find(rest.rbegin(), rest.rend(), std::uint8_t{'\n'});
        if (lastFeed == rest.rend()) {
            carried.insert(carried.end(), rest.begin(), rest.end());
            continue;
        }
        const auto complete = static_cast<std::size_t>(rest.rend() - lastFeed);  // through the last line feed
        std::span<const std::uint8_t> lines = rest.first(complete);
        if (!carried.empty()) {
            const auto firstFeed = std::find(lines.begin(), lines.end(), std::uint8_t{'\n'});
            carried.insert(carried.end(), lines.begin(), firstFeed);
            onLine(textOf(carried));
            lines = std::span(firstFeed + 1, lines.end());
            // A line of many chunks leaves no buffer of its size behind.
            Bytes().swap(carried);
        }
        handLines(lines, onLine);
        carried.assign(rest.begin() + static_cast<std::ptrdiff_t>(complete), rest.end());
    }

    if (carried.size() > PromptStoreTunables::mostPartialLineBytes) {
        // The cursor is stored at every pass: a line still being written past the bound is
        // read again from its first byte, rather than kept whole in every stored cursor.
        position -= carried.size();
        carried.clear();
    }
    pass.cursor.offset = position;
    pass.cursor.partialLine = std::move(carried);
}

void appendLines(std::span<const std::uint8_t> bytes, std::vector<Bytes>& lines) {
    handLines(bytes, [&](std::string_view line) { lines.emplace_back(line.begin(), line.end()); });
}

std::vector<Bytes> splitLines(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> lines;
    appendLines(bytes, lines);
    return lines;
}

}  // namespace kestrow
