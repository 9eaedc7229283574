/*
 * Keeps the table of machines and what hangs on a machine's id: the count of its listed sessions,
 * the rows derived from it, and the remote control names recorded under it. Stored rows become
 * Machine values through one checking reader; saving goes the other way as an upsert. Removing a
 * machine's own row and forgetting its derived rows are separate writes, and neither calls the
 * other.
 */
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/Store/SearchIndexWrites.h"
#include "KestrowBase/Json.h"
#include "KestrowCore/Store/SessionRow.h"

namespace kestrow {

namespace {

// Absent text, or text that is not a JSON object, gives an empty map. A name that is no known
// provider is skipped alone, while a single value that is not text discards the entries already
// collected too.
std::map<ProviderID, std::string> executablesOf(const std::optional<std::string_view>& text) {
    std::map<ProviderID, std::string> executables;
    if (!text) return executables;
    const auto json = json::parse(*text);
    if (!json || !json->is_object()) return executables;
    for (const auto& [name, value] : json->items()) {
        if (!value.is_string()) return {};  // not an object of texts: no executables
        if (const auto provider = fromString<ProviderID>(name)) executables[*provider] = value.get<std::string>();
    }
    return executables;
}

DatabaseValue executablesText(const std::map<ProviderID, std::string>& executables) {
    if (executables.empty()) return {};
    Json object = Json::object();
    for (const auto& [provider, path] : executables) object[std::string(toString(provider))] = path;
    return json::compactText(object);  // throws before anything is written when a path is not UTF-8
}

}  // namespace

std::optional<Machine> SQLiteSessionStore::machine(const Row& row) {
    const auto identity = row.text("identity");
    const auto idText = row.textView("id");
    if (!identity || !idText) return std::nullopt;
    const auto id = MachineID::fromRawValue(*idText);
    // The id must be the one derived from the stored identity. A row where the two disagree is
    // treated as unreadable, so an id taken from a Machine built here can be relied on to match
    // its identity.
    if (!id || *id != MachineID::fromIdentity(*identity)) return std::nullopt;
    auto name = row.text("name");
    auto destination = row.text("destination");
    auto icon = row.text("icon");
    const auto addedAt = row.real("added_at");
    if (!name || !destination || !icon || !addedAt) return std::nullopt;
    // The remaining columns do not cost the machine its place: a missing auto_connect reads as
    // true, unreadable executables as none, and an added_at outside the date range as a default
    // Date.
    return Machine{*id,
                   *identity,
                   std::move(*name),
                   std::move(*destination),
                   std::move(*icon),
                   row.flag("auto_connect").value_or(true),
                   executablesOf(row.textView("executables")),
                   checkedDateFromSecondsSince1970(*addedAt).value_or(Date{})};
}

std::vector<Machine> SQLiteSessionStore::machines() const {
    return read([](DatabaseConnection& db) {
        std::vector<Machine> machines;
        // The id breaks ties between equal added_at values, which keeps the order the same from
        // one read to the next. Rows the reader rejects are passed over, so the list can be
        // shorter than the table.
        db.forEachRow("SELECT * FROM machines ORDER BY added_at, id", {}, [&](const Row& row) {
            if (auto machine = SQLiteSessionStore::machine(row)) machines.push_back(std::move(*machine));
        });
        return machines;
    });
}

void SQLiteSessionStore::saveMachine(const Machine& machine) {
    // Built before the write begins, so a path that cannot be encoded throws without a transaction
    // having been opened.
    const DatabaseValue executables = executablesText(machine.executables);
    // identity and added_at stay as first saved, so a machine keeps its place in the list.
    write([&](DatabaseConnection& db) {
        db.execute(R"(INSERT INTO machines (id, identity, name, destination, icon, auto_connect, executables, added_at)
VALUES (?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(id) DO UPDATE SET
name = excluded.name, destination = excluded.destination, icon = excluded.icon,
auto_connect = excluded.auto_connect, executables = excluded.executables)",
                   {machine.id.rawValue(), machine.identity, machine.name, machine.destination, machine.icon,
                    machine.autoConnect, executables, secondsSince1970(machine.addedAt)});
    });
}

void SQLiteSessionStore::removeMachine(const MachineID& id) {
    write([&](DatabaseConnection& db) { db.execute("DELETE FROM machines WHERE id = ?", {id.rawValue()}); });
}

std::int64_t SQLiteSessionStore::listedSessionCount(const MachineID& id) const {
    // The LEFT JOIN keeps sessions that have no session_user row, leaving the visibility rule to
    // decide on them with null columns.
    static const std::string sql = "SELECT COUNT(*) FROM sessions s\n"
                                   "LEFT JOIN session_user u ON u.session_key = s.session_key\n"
                                   "WHERE s.machine = ? AND " +
                                   SessionRow::listingVisibilityRule();
    return read([&](DatabaseConnection& db) { return db.fetchInt64(sql, {id.rawValue()}).value_or(0); });
}

void SQLiteSessionStore::forgetDerivedRows(const MachineID& id) {
    // Instance texts and session keys of the machine end in "@" and its id; its source keys
    // begin with its id and "/". They are compared exactly, never as LIKE patterns, so no other
    // machine's rows can match.
    const std::string suffix = "@" + id.rawValue();
    const std::string prefix = id.rawValue() + "/";
    const auto suffixLength = static_cast<std::int64_t>(suffix.size());
    const auto prefixLength = static_cast<std::int64_t>(prefix.size());
    write([&](DatabaseConnection& db) {
        // The search rows are found through sessions, so they have to go before the sessions do;
        // in the other order the subquery would find nothing and they would stay behind.
        db.execute("DELETE FROM meta_fts WHERE rowid IN (SELECT id FROM sessions WHERE machine = ?)", {id.rawValue()});
        SearchIndexWrites::forgetPromptsOfMachine(id.rawValue(), db);
        db.execute("DELETE FROM sessions WHERE machine = ?", {id.rawValue()});
        db.execute("DELETE FROM projects WHERE machine = ?", {id.rawValue()});
        // A negative start makes substr count from the end. For an id "m1" the suffix is "@m1" and
        // its length 3: "claude@m1" matches, while "claude@xm1" yields "xm1" and does not.
        db.execute("DELETE FROM provider_state WHERE substr(instance, -?) = ?", {suffixLength, suffix});
        db.execute("DELETE FROM ingest_sources WHERE substr(instance, -?) = ? OR substr(source_key, 1, ?) = ?",
                   {suffixLength, suffix, prefixLength, prefix});
        db.execute("DELETE FROM deferred_queries WHERE substr(session_key, -?) = ? OR substr(source_key, 1, ?) = ?",
                   {suffixLength, suffix, prefixLength, prefix});
    });
}

std::optional<std::string> SQLiteSessionStore::remoteControlName(const std::string& conversationID,
                                                                 const std::optional<MachineID>& machine) const {
    return read([&](DatabaseConnection& db) {
        // An absent machine is looked up under the same text that recordRemoteControlName stores
        // for it; the two must change together.
        return db.fetchText("SELECT name FROM remote_control_names WHERE machine = ? AND conversation_id = ?",
                            {machine ? machine->rawValue() : std::string(), conversationID});
    });
}

void SQLiteSessionStore::recordRemoteControlName(const std::string& name, const std::string& conversationID,
                                                 const std::optional<MachineID>& machine, Date at, bool replacing) {
    static const std::string insert = "INSERT INTO remote_control_names (machine, conversation_id, name, named_at)\n"
                                      "VALUES (?, ?, ?, ?)\n"
                                      "ON CONFLICT(machine, conversation_id) DO ";
    // With replacing, the newer name and its time overwrite the stored pair. Without it the first
    // recorded name stays, and a later call for the same machine and conversation changes nothing.
    const std::string sql =
        insert + (replacing ? "UPDATE SET name = excluded.name, named_at = excluded.named_at" : "NOTHING");
    write([&](DatabaseConnection& db) {
        db.execute(sql, {machine ? machine->rawValue() : std::string(), conversationID, name, secondsSince1970(at)});
    });
}

}  // namespace kestrow
