#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace kestrow {

// The read position in one prompt source file. The store keeps it whole and compares only
// `inode` (equality) and `offset` (order).
struct IngestCursor {
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    Date modifiedAt{};
    std::uint64_t offset = 0;       // bytes consumed
    Bytes partialLine{};              // consumed bytes after the last line feed
    std::optional<Bytes> state{};     // the provider's own state for the file, as JSON

    friend bool operator==(const IngestCursor&, const IngestCursor&) = default;
};

// A provider instance's discovery position, handed back unchanged to its next pass.
struct IndexCursor {
    Date watermark{};           // transcripts modified after it are new to the provider
    std::optional<Bytes> state{}; // the provider's own state, as JSON

    friend bool operator==(const IndexCursor&, const IndexCursor&) = default;
};

// JSON coding of the cursors as they are stored: members by name, dates as seconds since
// 2001-01-01 00:00:00 UTC, bytes as base64 text, an absent state left out. Decoding a value of
// another shape (a count that is negative or not whole, a number no date can hold, text that is
// not base64) throws json::JsonError.
void to_json(nlohmann::json& json, const IngestCursor& cursor);
void from_json(const nlohmann::json& json, IngestCursor& cursor);
void to_json(nlohmann::json& json, const IndexCursor& cursor);
void from_json(const nlohmann::json& json, IndexCursor& cursor);

// The stored forms, and the tolerant reading the store needs: bytes that do not decode are none.
Bytes encodedCursor(const IngestCursor& cursor);
Bytes encodedCursor(const IndexCursor& cursor);
std::optional<IngestCursor> decodedIngestCursor(const Bytes& bytes);
std::optional<IndexCursor> decodedIndexCursor(const Bytes& bytes);

}  // namespace kestrow
