#include "KestrowModel/IngestCursor.h"

#include "KestrowBase/Base64.h"
#include "KestrowBase/Json.h"

namespace kestrow {

namespace {

// 2001-01-01 00:00:00 UTC, the reference date of stored cursor times.
constexpr double referenceDateSince1970 = 978307200.0;

double secondsSinceReferenceDate(Date date) {
    return secondsSince1970(date) - referenceDateSince1970;
}

Date dateFromReferenceSeconds(double seconds) {
    return dateFromSecondsSince1970(seconds + referenceDateSince1970);
}

Bytes bytesFromBase64(const nlohmann::json& json) {
    auto bytes = base64::decode(json.get<std::string>());
    if (!bytes) throw nlohmann::json::type_error::create(302, "bytes are not base64", &json);
    return std::move(*bytes);
}

void readState(const nlohmann::json& json, std::optional<Bytes>& state) {
    const auto found = json.find("state");
    if (found == json.end() || found->is_null()) {
        state.reset();
    } else {
        state = bytesFromBase64(*found);
    }
}

template <class Cursor>
std::optional<Cursor> decoded(const Bytes& bytes) {
    const auto json = json::parse(viewOf(bytes));
    if (!json) return std::nullopt;
    try {
        return json->template get<Cursor>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

void to_json(nlohmann::json& json, const IngestCursor& cursor) {
    json = nlohmann::json{{"inode", cursor.inode},
                          {"size", cursor.size},
                          {"modifiedAt", secondsSinceReferenceDate(cursor.modifiedAt)},
                          {"offset", cursor.offset},
                          {"partialLine", base64::encode(cursor.partialLine)}};
    if (cursor.state) json["state"] = base64::encode(*cursor.state);
}

void from_json(const nlohmann::json& json, IngestCursor& cursor) {
    cursor.inode = json.at("inode").get<std::uint64_t>();
    cursor.size = json.at("size").get<std::uint64_t>();
    cursor.modifiedAt = dateFromReferenceSeconds(json.at("modifiedAt").get<double>());
    cursor.offset = json.at("offset").get<std::uint64_t>();
    cursor.partialLine = bytesFromBase64(json.at("partialLine"));
    readState(json, cursor.state);
}

void to_json(nlohmann::json& json, const IndexCursor& cursor) {
    json = nlohmann::json{{"watermark", secondsSinceReferenceDate(cursor.watermark)}};
    if (cursor.state) json["state"] = base64::encode(*cursor.state);
}

void from_json(const nlohmann::json& json, IndexCursor& cursor) {
    cursor.watermark = dateFromReferenceSeconds(json.at("watermark").get<double>());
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
