/*
 * Keeps one document per key in the ui_state table: replaced when set again, deleted when set to
 * nothing, and null when read without a row.
 */
#include "KestrowBase/Text.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"

namespace kestrow {

std::optional<Bytes> SQLiteSessionStore::uiState(const std::string& key) const {
    const auto text = read(
        [&](DatabaseConnection& db) { return db.fetchText("SELECT json FROM ui_state WHERE key = ?", {key}); });
    if (!text) return std::nullopt;
    return bytesOf(*text);
}

void SQLiteSessionStore::setUIState(const std::optional<Bytes>& document, const std::string& key) {
    if (!document) {
        write([&](DatabaseConnection& db) { db.execute("DELETE FROM ui_state WHERE key = ?", {key}); });
        return;
    }
    std::string text = stringOf(*document);
    // Checked before the write begins, so a refused document leaves the stored one as it was. Only
    // the encoding is tested, not whether the text is JSON.
    if (!text::isValidUtf8(text)) throw KestrowError::store("UI state for " + key + " is not UTF-8 text");
    write([&](DatabaseConnection& db) {
        db.execute(
            "INSERT INTO ui_state (key, json) VALUES (?, ?)\n"
            "ON CONFLICT(key) DO UPDATE SET json = excluded.json",
            {key, std::move(text)});
    });
}

}  // namespace kestrow
