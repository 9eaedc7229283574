/*
 * Keeps a short log, newest entry first, as one JSON value in the user defaults. `adding` only
 * builds a new list, so extending the stored log takes a `read`, then `adding`, then `write` of
 * the result. Without defaults, reading gives an empty list and writing does nothing.
 */
#include "KestrowUI/Phone/PhoneConsoleLog.h"

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Json.h"
#include "KestrowModel/ReferenceDate.h"
#include "KestrowModel/UserDefaults.h"

namespace kestrow::PhoneConsoleLog {

std::vector<Entry> adding(const std::string& text, Date at, const std::vector<Entry>& entries) {
    // At the precision it is stored with, so an entry and the same entry read back are equal.
    std::vector<Entry> added{Entry{Uuid::random(), atReferencePrecision(at), text}};
    for (const Entry& entry : entries) {
        // The new entry counts towards the limit: given 20 entries, 19 are copied and the last,
        // the oldest, drops out.
        if (added.size() == limit) break;
        added.push_back(entry);
    }
    return added;
}

std::vector<Entry> read(const UserDefaults* defaults) {
    if (!defaults) return {};
    const std::optional<Bytes> stored = defaults->bytes(key);
    if (!stored) return {};
    const std::optional<Json> value = json::parse(std::string(stored->begin(), stored->end()));
    if (!value || !value->is_array()) return {};
    // The limit is not applied here: a longer stored list comes back whole until `adding` cuts it.
    std::vector<Entry> entries;
    try {
        for (const Json& object : *value) {
            if (!object.is_object()) return {};
            const std::optional<Uuid> id = Uuid::parse(json::requiredString(object, "id"));
            const std::optional<Date> at = checkedDateFromReferenceSeconds(json::requiredDouble(object, "at"));
            // A malformed id or date also discards the entries already gathered.
            if (!id || !at) return {};
            entries.push_back(Entry{*id, *at, json::requiredString(object, "text")});
        }
    } catch (const json::JsonError&) {
        return {};
    }
    return entries;
}

void write(const std::vector<Entry>& entries, UserDefaults* defaults) {
    if (!defaults) return;
    // Made an array up front, so an empty log is stored as an empty array.
    Json array = Json::array();
    for (const Entry& entry : entries) {
        array.push_back(Json{{"id", entry.id.text()}, {"at", secondsSinceReferenceDate(entry.at)}, {"text", entry.text}});
    }
    try {
        // Encoded in full before `set`, so a throw here leaves nothing half replaced.
        const std::string text = json::compactText(array);
        defaults->set(key, Bytes(text.begin(), text.end()));
    } catch (const json::JsonError&) {
        // A text that is no UTF-8 cannot be stored: the stored log stays as it was.
    }
}

}  // namespace kestrow::PhoneConsoleLog
