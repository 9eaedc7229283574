#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/IngestCursor.h"
#include "KestrowModel/QueryChunk.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace kestrow {

// Appends every piece of `bytes` between line feeds to `lines`, each as its own copy; empty
// pieces are dropped and a carriage return stays part of its line.
void appendLines(std::span<const std::uint8_t> bytes, std::vector<Bytes>& lines);
std::vector<Bytes> splitLines(std::span<const std::uint8_t> bytes);

// An append-only JSON Lines file (an agent's transcript or history), read in passes: each pass
// gives the complete lines written since the cursor of the previous one. A file that was
// replaced (another inode) or shortened below the consumed offset is read again from its first
// byte, and the pass says so with `replaceAll`.
class JSONLFile {
public:
    struct Pass {
        std::vector<Bytes> lines{};  // complete lines in file order, without line feeds; no empty ones
        IngestCursor cursor{};       // where the next pass starts; its `state` is always absent
        QueryChunk::Mode mode = QueryChunk::Mode::append;
        FileMetadata metadata{};     // as read at the start of the pass
    };

    // Reads are made in chunks of at most this many bytes.
    static constexpr std::int64_t chunkSize = 4 * 1024 * 1024;

    JSONLFile(std::filesystem::path url, const FileSystemReading& fileSystem);

    // None when the file does not exist; otherwise a pass, possibly without lines. Rethrows what
    // the file system throws. Bytes written after the metadata was taken wait for the next pass.
    std::optional<Pass> read(const std::optional<IngestCursor>& after) const;

    const std::filesystem::path& url() const { return url_; }

private:
    // Moves every complete line out of `buffer` into `lines`, leaving the unfinished rest.
    static void carveLines(Bytes& buffer, std::vector<Bytes>& lines);

    std::filesystem::path url_;
    const FileSystemReading& fileSystem_;
};

}  // namespace kestrow
