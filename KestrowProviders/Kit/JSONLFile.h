#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Tunables/JSONLFileTunables.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/IngestCursor.h"
#include "KestrowModel/QueryChunk.h"
#include "KestrowProviders/Kit/LongLineBudget.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kestrow {

// Appends every piece of `bytes` between line feeds to `lines`, each as its own copy; empty
// pieces are dropped and a carriage return stays part of its line.
void appendLines(std::span<const std::uint8_t> bytes, std::vector<Bytes>& lines);
std::vector<Bytes> splitLines(std::span<const std::uint8_t> bytes);

// An append-only JSON Lines file (an agent's transcript or history), read in passes: each pass
// hands over the complete lines written since the cursor of the previous one. A file that was
// replaced (another inode) or shortened below the consumed offset is read again from its first
// byte, and the pass says so with `replaceAll`.
//
// A pass holds one chunk and the line that spans its edge at a time, never the file: a
// transcript of gigabytes costs no more memory to read than its longest line, and a line longer
// than `mostLineBytes` is skipped (counted in the pass, logged) without being gathered. A line
// that grows past a chunk is gathered and read on a lease of `budget`, which all readers share.
class JSONLFile {
public:
    // Takes each complete line in file order, without its line feed; no empty ones. The view
    // lasts only for the call.
    using LineHandler = std::function<void(std::string_view line)>;
    // The same, answering false to end the pass after this line.
    using LineTaker = std::function<bool(std::string_view line)>;

    struct Pass {
        IngestCursor cursor{};       // where the next pass starts; its `state` is always absent
        QueryChunk::Mode mode = QueryChunk::Mode::append;
        FileMetadata metadata{};     // as read at the start of the pass
        // Complete lines longer than the bound, passed over unread.
        std::size_t oversizedLines = 0;
        // The taker ended the pass before the metadata's size: the cursor's `size` is then where
        // it ended, so that the file does not look read to its end.
        bool endedEarly = false;
    };

    // Reads are made in chunks of at most this many bytes.
    static constexpr std::int64_t chunkSize = 4 * 1024 * 1024;

    JSONLFile(std::filesystem::path url, const FileSystemReading& fileSystem,
              std::size_t mostLineBytes = JSONLFileTunables::mostLineBytes,
              LongLineBudget& budget = LongLineBudget::shared());

    // None when the file does not exist; otherwise a pass, whose lines went to `onLine` as each
    // chunk arrived. Rethrows what the file system or `onLine` throws. Bytes written after the
    // metadata was taken wait for the next pass.
    std::optional<Pass> read(const std::optional<IngestCursor>& after, const LineHandler& onLine) const;

    // The same in two steps, for a reader that sets itself up by the pass's mode: `begin` takes
    // the metadata and says where the pass starts (its cursor before any line), `readLines` hands
    // over the lines up to the size the metadata gave and moves the cursor past them.
    std::optional<Pass> begin(const std::optional<IngestCursor>& after) const;
    void readLines(Pass& pass, const LineHandler& onLine) const;
    void readLines(Pass& pass, const LineTaker& onLine) const;

    const std::filesystem::path& url() const { return url_; }

private:
    void logSkipped(const Pass& pass, std::size_t before) const;

    std::filesystem::path url_;
    const FileSystemReading& fileSystem_;
    std::size_t mostLineBytes_;
    LongLineBudget* budget_;
};

}  // namespace kestrow
