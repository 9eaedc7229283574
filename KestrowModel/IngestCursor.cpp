/*
 * Codes the two cursors as compact JSON bytes and reads them back. The to_json and from_json pairs
 * are found by nlohmann's conversions; the from_json side throws JsonError on a wrong shape, and
 * the decoded functions turn that into none, so a damaged stored cursor reads like an absent one.
 */
#include "KestrowModel/IngestCursor.h"

#include "KestrowBase/Base64.h"
#include "KestrowBase/Json.h"
#include "KestrowModel/ReferenceDate.h"

namespace kestrow {

namespace {

Bytes requiredBytes(const Json& json, std::string_view key) {
    auto bytes = base64::decode(json::requiredString(json, key));
    if (!bytes) throw json::JsonError("\"" + std::string(key) + "\" is not base64");
    return std::move(*bytes);
}

// An absent state has to clear the target, since from_json may be filling a cursor that already
// holds one.
void readState(const Json& json, std::optional<Bytes>& state) {
    if (json::strictString(json, "state")) {
        state = requiredBytes(json, "state");
    } else {
        state.reset();
    }
}

// The cursor is built inside get and dropped if a member fails, so no half-read cursor gets out.
// Only JsonError becomes none; other exceptions, such as a failed allocation, reach the caller.
template <class Cursor>
std::optional<Cursor> decoded(const Bytes& bytes) {
    const auto json = json::parse(viewOf(bytes));
    if (!json) return std::nullopt;
    try {
        return json->template get<Cursor>();
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

}  // namespace

void to_json(nlohmann::json& json, const IngestCursor& cursor) {
    // The bytes go in as base64 because a partial line can end in the middle of a UTF-8 character,
    // which JSON text can't hold.
    json = nlohmann::json{{"inode", cursor.inode},
                          {"size", cursor.size},
                          {"modifiedAt", secondsSinceReferenceDate(cursor.modifiedAt)},
                          {"offset", cursor.offset},
                          {"partialLine", base64::encode(cursor.partialLine)}};
    if (cursor.state) json["state"] = base64::encode(*cursor.state);
}

void from_json(const nlohmann::json& json, IngestCursor& cursor) {
    cursor.inode = json::requiredCount<std::uint64_t>(json, "inode");
    cursor.size = json::requiredCount<std::uint64_t>(json, "size");
    cursor.modifiedAt = requiredReferenceDate(json, "modifiedAt");
    cursor.offset = json::requiredCount<std::uint64_t>(json, "offset");
    cursor.partialLine = requiredBytes(json, "partialLine");
    readState(json, cursor.state);
}

void to_json(nlohmann::json& json, const IndexCursor& cursor) {
    json = nlohmann::json{{"watermark", secondsSinceReferenceDate(cursor.watermark)}};
    // Only none leaves the key out; a state that is present but empty is written as empty text.
    if (cursor.state) json["state"] = base64::encode(*cursor.state);
}

void from_json(const nlohmann::json& json, IndexCursor& cursor) {
    cursor.watermark = requiredReferenceDate(json, "watermark");
    readState(json, cursor.state);
}

Bytes encodedCursor(const IngestCursor& cursor) {
    return bytesOf(json::compactText(nlohmann::json(cursor)));
}

Bytes encodedCursor(const IndexCursor& cursor) {
    return bytesOf(json::compactText(nlohmann::json(cursor)));
}

std::optional<IngestCursor> decodedIngestCursor(const Bytes& bytes) {
    return decoded<IngestCursor>(bytes);
}

std::optional<IndexCursor> decodedIndexCursor(const Bytes& bytes) {
    return decoded<IndexCursor>(bytes);
}

}  // namespace kestrow
