/*
 * Converts the provider's index state to JSON bytes and back. ClaudeIndexState::encoded and
 * ClaudeIndexState::from are the two ends, and the to_json and from_json overloads do the work for
 * the nested types. Optional members are written only when set, and an absent one reads as unset.
 * Damage to the waiting history or the unreadable files clears just that part; elsewhere it
 * throws, and from() answers with a fresh state.
 */
#include "KestrowProviders/ClaudeCode/ClaudeIndexState.h"

#include "KestrowBase/Hash.h"
#include "KestrowModel/ReferenceDate.h"

namespace kestrow {

namespace {

// All or nothing: one entry that does not convert throws out of the loop, so the caller drops the
// whole map and never keeps part of it.
std::map<std::string, ClaudeIndexState::WaitingSession> waitingHistoryFrom(const Json& json) {
    const Json* map = json::strictObject(json, "waitingHistory");
    if (map == nullptr) return {};
    std::map<std::string, ClaudeIndexState::WaitingSession> sessions;
    for (const auto& [id, entry] : map->items()) sessions.emplace(id, entry.get<ClaudeIndexState::WaitingSession>());
    return sessions;
}

}  // namespace

void to_json(Json& json, const ClaudeIndexState::Frontier& frontier) {
    json = Json{{"modifiedAt", secondsSinceReferenceDate(frontier.modifiedAt)}, {"path", frontier.path}};
}

void from_json(const Json& json, ClaudeIndexState::Frontier& frontier) {
    // No inner try catches a failure here, so a damaged frontier costs the whole state, not just
    // the frontier.
    frontier.modifiedAt = requiredReferenceDate(json, "modifiedAt");
    frontier.path = json::requiredString(json, "path");
}

void to_json(Json& json, const ClaudeIndexState::WaitingSession& session) {
    json = Json{{"lastSeen", secondsSinceReferenceDate(session.lastSeen)}, {"folders", session.folders}};
    if (session.workingDirectory) json["workingDirectory"] = *session.workingDirectory;
    if (session.firstSeen) json["firstSeen"] = secondsSinceReferenceDate(*session.firstSeen);
}

void from_json(const Json& json, ClaudeIndexState::WaitingSession& session) {
    session.workingDirectory = json::strictString(json, "workingDirectory");
    session.firstSeen = strictReferenceDate(json, "firstSeen");
    session.lastSeen = requiredReferenceDate(json, "lastSeen");
    // The target may have been used before, so its old folders go first; without a "folders" array
    // the set ends up empty.
    session.folders.clear();
    if (const Json* folders = json::strictArray(json, "folders")) {
        for (const Json& folder : *folders) session.folders.insert(folder.get<std::string>());
    }
}

void to_json(Json& json, const ClaudeIndexState& state) {
    // "waitingHistory" starts as an empty object, so that a state with no waiting sessions writes
    // {} for it.
    json = Json{{"backfillComplete", state.backfillComplete}, {"waiting", state.waiting}, {"waitingHistory", Json::object()}};
    for (const auto& [id, session] : state.waitingHistory) json["waitingHistory"][id] = session;
    if (state.history) json["history"] = *state.history;
    if (state.enrichedThrough) json["enrichedThrough"] = *state.enrichedThrough;
    if (!state.unreadable.files.empty()) json["unreadable"] = state.unreadable;
}

void from_json(const Json& json, ClaudeIndexState& state) {
    if (!json.is_object()) throw json::JsonError("the index state is not an object");
    // Each member below is assigned whether or not the JSON has it, so nothing a reused state held
    // before shines through.
    const Json* history = json::strictObject(json, "history");
    state.history = history ? std::optional(history->get<IngestCursor>()) : std::nullopt;
    const Json* frontier = json::strictObject(json, "enrichedThrough");
    state.enrichedThrough = frontier ? std::optional(frontier->get<ClaudeIndexState::Frontier>()) : std::nullopt;
    state.backfillComplete = json::strictBool(json, "backfillComplete").value_or(false);
    const Json* waiting = json::strictObject(json, "waiting");
    state.waiting = waiting ? waiting->get<WaitingFiles>() : WaitingFiles{};
    // The waiting history is the least precious part: damage there costs only the map.
    try {
        state.waitingHistory = waitingHistoryFrom(json);
    } catch (const std::exception&) {
        state.waitingHistory.clear();
    }
    // Forgetting a failed read costs only one more attempt at it.
    try {
        const Json* unreadable = json::strictObject(json, "unreadable");
        // from_json fills the object in place, so it starts out empty here; the catch empties it
        // again, as a failure halfway may have left some entries behind.
        state.unreadable = UnreadableFiles{};
        if (unreadable) from_json(*unreadable, state.unreadable);
    } catch (const std::exception&) {
        state.unreadable = UnreadableFiles{};
    }
}

ClaudeIndexState ClaudeIndexState::from(const std::optional<IndexCursor>& cursor) {
    // A fresh state has no history position, which readHistory takes as reading from the start of
    // the file. The price of lost state is thus repeated work, not an error for the caller.
    if (!cursor || !cursor->state) return ClaudeIndexState{};
    const auto json = json::parse(viewOf(*cursor->state));
    if (!json) return ClaudeIndexState{};
    try {
        return json->get<ClaudeIndexState>();
    } catch (const std::exception&) {
        return ClaudeIndexState{};
    }
}

std::optional<Bytes> ClaudeIndexState::encoded() const {
    try {
        return bytesOf(json::compactText(Json(*this)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kestrow

// Mixes the same two members that operator== compares, so equal frontiers hash alike.
std::size_t std::hash<kestrow::ClaudeIndexFrontier>::operator()(const kestrow::ClaudeIndexFrontier& frontier) const noexcept {
    return kestrow::detail::combineHash(std::hash<std::int64_t>{}(frontier.modifiedAt.time_since_epoch().count()),
                                        std::hash<std::string>{}(frontier.path));
}
