#include "KestrowProviders/Kit/JSONLFile.h"

#include "KestrowCore/Tunables/PromptStoreTunables.h"

#include <algorithm>

namespace kestrow {

JSONLFile::JSONLFile(std::filesystem::path url, const FileSystemReading& fileSystem)
    : url_(std::move(url)), fileSystem_(fileSystem) {}

std::optional<JSONLFile::Pass> JSONLFile::read(const std::optional<IngestCursor>& after) const {
    const std::optional<FileMetadata> metadata = fileSystem_.metadata(url_);
    if (!metadata) return std::nullopt;

    const bool continues = after && after->inode == metadata->inode && metadata->size >= after->offset;
    std::uint64_t position = continues ? after->offset : 0;
    Bytes carried = continues ? after->partialLine : Bytes{};

    Pass pass;
    const std::uint64_t end = metadata->size;
    while (position < end) {
        const auto wanted = static_cast<std::int64_t>(std::min<std::uint64_t>(end - position, chunkSize));
        Bytes chunk = fileSystem_.read(url_, position, wanted);
        if (chunk.empty()) break;
        position += chunk.size();
        if (carried.empty()) {
            carried = std::move(chunk);
        } else {
            carried.insert(carried.end(), chunk.begin(), chunk.end());
        }
        carveLines(carried, pass.lines);
    }

    if (carried.size() > PromptStoreTunables::mostPartialLineBytes) {
        // The cursor is stored at every pass: a line still being written past the bound is
        // read again from its first byte, rather than kept whole in every stored cursor.
        position -= carried.size();
        carried.clear();
    }
    pass.cursor = IngestCursor{.inode = metadata->inode,
                               .size = metadata->size,
                               .modifiedAt = metadata->modified,
                               .offset = position,
                               .partialLine = std::move(carried),
                               .state = std::nullopt};
    pass.mode = continues ? QueryChunk::Mode::append : QueryChunk::Mode::replaceAll;
    pass.metadata = *metadata;
    return pass;
}

void appendLines(std::span<const std::uint8_t> bytes, std::vector<Bytes>& lines) {
    auto start = bytes.begin();
    while (start != bytes.end()) {
        const auto feed = std::find(start, bytes.end(), std::uint8_t{'\n'});
        if (feed != start) lines.emplace_back(start, feed);
        if (feed == bytes.end()) break;
        start = feed + 1;
    }
}

std::vector<Bytes> splitLines(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> lines;
    appendLines(bytes, lines);
    return lines;
}

void JSONLFile::carveLines(Bytes& buffer, std::vector<Bytes>& lines) {
    const auto lastFeed = std::find(buffer.rbegin(), buffer.rend(), std::uint8_t{'\n'});
    if (lastFeed == buffer.rend()) return;
    const auto consumed = static_cast<std::size_t>(buffer.rend() - lastFeed);  // through the last line feed
    appendLines(std::span(buffer.data(), consumed - 1), lines);
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
}

}  // namespace kestrow
