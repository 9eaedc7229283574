#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Remote/RemoteFetchStream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kestrow {

// What came back for one frame of a fetch.
struct RemoteFetchChunk {
    std::string path;
    std::int64_t offset = 0;
    Bytes data;
    // The file's inode and size after the read; none when the trailer gave none.
    std::optional<std::uint64_t> postInode;
    std::optional<std::int64_t> postSize;
    bool operator==(const RemoteFetchChunk&) const = default;
};

// Whether a chunk's bytes may go into the copy.
struct RemoteFetchVerdict {
    enum class Reason { shortRead, gone, replaced, shrank, notAsked };
    // These bytes continue the copy at `at`.
    struct Keep {
        Bytes data;
        std::int64_t at = 0;
        bool operator==(const Keep&) const = default;
    };
    struct Discard {
        Reason reason;
        bool operator==(const Discard&) const = default;
    };
    // The overlap no longer matches the copy: the file changed before the range.
    struct FetchWhole {
        bool operator==(const FetchWhole&) const = default;
    };
    std::variant<Keep, Discard, FetchWhole> value;
    bool operator==(const RemoteFetchVerdict&) const = default;
};

// One byte range of one remote file: the start of a file copied whole, or what a file grew by
// with up to 64 bytes before it that the copy already ends with, by which a file rewritten in
// place is noticed.
struct RemoteFetchRequest {
    static constexpr std::int64_t overlapLength = 64;

    std::string path;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    std::uint64_t inode = 0;
    // None for a whole-file request; for an append the copy's last bytes (possibly none).
    std::optional<Bytes> overlap;

    static RemoteFetchRequest whole(std::string path, std::int64_t size, std::uint64_t inode, std::int64_t batch);
    static RemoteFetchRequest append(std::string path, std::int64_t copySize, const Bytes& copyTail,
                                     std::int64_t remoteSize, std::uint64_t inode, std::int64_t batch);

    RemoteFetchVerdict judge(const RemoteFetchChunk& chunk) const;
    bool operator==(const RemoteFetchRequest&) const = default;
};

// Turns a fetch stream's events into chunks, a chunk begun in one call ending in a later one.
class RemoteFetchCollector {
public:
    std::vector<RemoteFetchChunk> add(std::vector<RemoteFetchStream::Event> events);

private:
    std::optional<RemoteFetchChunk> current_;
};

}  // namespace kestrow
