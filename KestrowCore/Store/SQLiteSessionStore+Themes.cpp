/*
 * Keeps terminal themes as JSON rows and records which theme is chosen for a session, a folder, a
 * user project or the whole app. themeLibrary gathers the themes and the choices in one read, so
 * they describe one another. The setters write the columns that it reads, where NULL means no
 * choice and is filtered out by the queries. Deleting a theme also clears the session, folder and
 * user project rows that name it.
 */
#include "KestrowBase/Json.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowModel/Log.h"

namespace kestrow {

namespace {

constexpr std::string_view themeChoiceKey = "theme.choice";

// Gives nothing both for text that is not JSON and for JSON that does not fit Value. The second
// case arrives as a JsonError, caught here so that one bad row does not end the caller's read.
template <class Value>
std::optional<Value> decoded(std::string_view text) {
    const auto json = json::parse(text);
    if (!json) return std::nullopt;
    try {
        return json->get<Value>();
    } catch (const json::JsonError&) {
        return std::nullopt;
    }
}

// An empty value is bound as NULL, which is how a choice is cleared.
DatabaseValue themeValue(const std::optional<ThemeID>& theme) {
    if (!theme) return {};
    return theme->rawValue;
}

}  // namespace

ThemeLibrary SQLiteSessionStore::themeLibrary() const {
    return read([](DatabaseConnection& db) {
        ThemeLibrary library;
        // The id settles the order of themes created at the same time, so the library lists them
        // alike on each read.
        db.forEachRow("SELECT json FROM themes ORDER BY created_at, id", {}, [&](const Row& row) {
            if (auto theme = decoded<TerminalTheme>(row.textView(0).value_or(""))) {
                library.themes.push_back(std::move(*theme));
            } else {
                Log::store.error("a stored theme would not decode and was skipped");
            }
        });
        db.forEachRow("SELECT session_key, theme_id FROM session_user WHERE theme_id IS NOT NULL", {},
                      [&](const Row& row) {
                          if (auto key = SessionKey::fromRawValue(row.textView(0).value_or(""))) {
                              // The query leaves out NULL themes, which is why the text is
                              // dereferenced without a test; the same holds for the two queries
                              // below.
                              library.sessionThemes.insert_or_assign(std::move(*key), ThemeID{*row.text(1)});
                          }
                      });
        // Rows whose paths canonicalise to one folder collapse to the one written last.
        db.forEachRow("SELECT path, theme_id FROM project_user WHERE theme_id IS NOT NULL ORDER BY theme_written, path", {},
                      [&](const Row& row) {
                          const auto key = ProjectKey::fromRawValue(row.textView(0).value_or(""));
                          if (!key) return;
                          // Rows arrive in the order written, so of two paths with theme_written 3
                          // and 7 that share a key, the row with 7 is assigned last and stays.
                          library.projectThemes.insert_or_assign(ThemeLibrary::projectKey(*key), ThemeID{*row.text(1)});
                      });
        db.forEachRow("SELECT id, theme_id FROM user_projects WHERE theme_id IS NOT NULL", {}, [&](const Row& row) {
            library.userProjectThemes.insert_or_assign(UserProjectID{row.text(0).value_or("")}, ThemeID{*row.text(1)});
        });
        const auto choice = db.fetchText("SELECT json FROM ui_state WHERE key = ?", {themeChoiceKey});
        // A choice that was never saved and one that will not decode both fall back to the system
        // default.
        library.appChoice = choice ? decoded<ThemeChoice>(*choice).value_or(ThemeChoice::systemDefault())
                                   : ThemeChoice::systemDefault();
        return library;
    });
}

void SQLiteSessionStore::saveTheme(const TerminalTheme& theme) {
    // Refused before the write begins, so nothing is stored for a built-in id.
    if (theme.id.isBuiltIn()) {
        throw KestrowError::store(theme.id.rawValue + " is a built-in theme and cannot be written");
    }
    const std::string text = json::compactText(Json(theme));
    write([&](DatabaseConnection& db) {
        // On conflict only the JSON changes: created_at is kept, so an edited theme holds its
        // place in the library's order.
        db.execute(
            "INSERT INTO themes (id, json, created_at) VALUES (?, ?, ?)\n"
            "ON CONFLICT(id) DO UPDATE SET json = excluded.json",
            {theme.id.rawValue, text, clock_->now()});
    });
}

void SQLiteSessionStore::deleteTheme(const ThemeID& theme) {
    // All four statements share one write, so no read between them finds a row naming the theme
    // just removed.
    write([&](DatabaseConnection& db) {
        db.execute("DELETE FROM themes WHERE id = ?", {theme.rawValue});
        db.execute("UPDATE session_user SET theme_id = NULL WHERE theme_id = ?", {theme.rawValue});
        db.execute("UPDATE project_user SET theme_id = NULL WHERE theme_id = ?", {theme.rawValue});
        db.execute("UPDATE user_projects SET theme_id = NULL WHERE theme_id = ?", {theme.rawValue});
    });
}

void SQLiteSessionStore::setTheme(const std::optional<ThemeID>& theme, const SessionKey& key) {
    const DatabaseValue value = themeValue(theme);
    write([&](DatabaseConnection& db) {
        // The choice is written for each key of the session's thread, so its segments agree. The
        // upsert touches theme_id alone and leaves the row's other columns, such as archived, as
        // they were.
        for (const auto& threadKey : threadKeys(key, db)) {
            db.execute(
                "INSERT INTO session_user (session_key, theme_id) VALUES (?, ?)\n"
                "ON CONFLICT(session_key) DO UPDATE SET theme_id = excluded.theme_id",
                {threadKey, value});
        }
    });
}

void SQLiteSessionStore::setTheme(const std::optional<ThemeID>& theme, const ProjectKey& folder) {
    write([&](DatabaseConnection& db) {
        // theme_written is a running number taken from the table itself: 1 when it is empty, 8
        // when the highest is 7. An update takes a new number as well, so themeLibrary can tell
        // which choice came last.
        db.execute(
            "INSERT INTO project_user (path, theme_id, theme_written)\n"
            "VALUES (?1, ?2, (SELECT COALESCE(MAX(theme_written), 0) + 1 FROM project_user))\n"
            "ON CONFLICT(path) DO UPDATE SET theme_id = excluded.theme_id, theme_written = excluded.theme_written",
            {ThemeLibrary::projectKey(folder), themeValue(theme)});
    });
}

void SQLiteSessionStore::setAppThemeChoice(const ThemeChoice& choice) {
    const std::string text = json::compactText(Json(choice));
    write([&](DatabaseConnection& db) {
        db.execute(
            "INSERT INTO ui_state (key, json) VALUES (?, ?)\n"
            "ON CONFLICT(key) DO UPDATE SET json = excluded.json",
            {themeChoiceKey, text});
    });
}

}  // namespace kestrow
