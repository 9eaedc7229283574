/*
 * Turns the index state into the JSON bytes kept in an index cursor and back again. Encoding runs
 * through the to_json overloads and decoding through the from_json ones, which throw on a damaged
 * value. from() and encoded() catch those exceptions, so their callers get a fresh state or no
 * bytes instead of an error. One bad member therefore costs the whole state; the record of
 * unreadable files is the exception and is reset on its own.
 */
#include "KestrowProviders/Codex/CodexIndexState.h"

#include "KestrowModel/ReferenceDate.h"
#include "KestrowProviders/Kit/AgentTimes.h"

#include <cmath>

namespace kestrow {

namespace {

// Dates hold about 292 years either side of 1970: a number beyond that is damage, not a date.
Date storedDate(double seconds) {
    // A NaN compares false with the limit, so the range test alone would let it through to the
    // conversion.
    if (!std::isfinite(seconds) || std::fabs(seconds) > agentSecondsLimit) {
        throw json::JsonError("a stored date is out of range");
    }
    return dateFromReferenceSeconds(seconds);
}

std::optional<Date> strictDate(const Json& json, std::string_view key) {
    const auto seconds = json::strictDouble(json, key);
    if (!seconds) return std::nullopt;
    return storedDate(*seconds);
}

template <class Value>
std::optional<Value> strictValue(const Json& json, std::string_view key) {
    // The member is decoded only when an object is there. An exception from its from_json passes
    // straight on to the caller.
    const Json* member = json::strictObject(json, key);
    if (!member) return std::nullopt;
    Value value{};
    from_json(*member, value);  // not get<Value>(): clang 14 does not find these overloads through it
    return value;
}

std::set<std::string> strictNames(const Json& json, std::string_view key) {
    std::set<std::string> names;
    if (const Json* list = json::strictArray(json, key)) {
        // An entry that is not a string throws and so refuses the whole list. Duplicates merge in
        // the set.
        for (const Json& name : *list) names.insert(name.get<std::string>());
    }
    return names;
}

}  // namespace

void to_json(Json& json, const CodexIndexState::Frontier& frontier) {
    json = Json{{"modifiedAt", secondsSinceReferenceDate(frontier.modifiedAt)}, {"path", frontier.path}};
}

void from_json(const Json& json, CodexIndexState::Frontier& frontier) {
    // Takes the same range check as the optional dates, since a frontier is a position to compare
    // other dates with.
    frontier.modifiedAt = storedDate(json::requiredDouble(json, "modifiedAt"));
    frontier.path = json::requiredString(json, "path");
}

void to_json(Json& json, const CodexIndexState& state) {
    json = Json{{"backfillComplete", state.backfillComplete},
                {"waitingHeaders", state.waitingHeaders},
                {"waitingBodies", state.waitingBodies},
                {"untitled", state.untitled}};
    if (state.headersScannedThrough) json["headersScannedThrough"] = secondsSinceReferenceDate(*state.headersScannedThrough);
    if (state.enrichedThrough) json["enrichedThrough"] = *state.enrichedThrough;
    if (state.namesRead) json["namesRead"] = *state.namesRead;
    // An empty record reads back the same from a missing key, so leaving it out loses nothing.
    if (!state.unreadable.files.empty()) json["unreadable"] = state.unreadable;
}

void from_json(const Json& json, CodexIndexState& state) {
    if (!json.is_object()) throw json::JsonError("the index state is not an object");
    // Members are assigned one by one, so a throw further down leaves the state half filled.
    // from() never hands out such a state: it returns a new one instead.
    state.headersScannedThrough = strictDate(json, "headersScannedThrough");
    state.enrichedThrough = strictValue<CodexIndexState::Frontier>(json, "enrichedThrough");
    state.backfillComplete = json::strictBool(json, "backfillComplete").value_or(false);
    state.waitingHeaders = strictValue<WaitingFiles>(json, "waitingHeaders").value_or(WaitingFiles{});
    state.waitingBodies = strictValue<WaitingFiles>(json, "waitingBodies").value_or(WaitingFiles{});
    state.untitled = strictNames(json, "untitled");
    state.namesRead = strictValue<IngestCursor>(json, "namesRead");
    // Forgetting a failed read costs only one more attempt at it.
    try {
        state.unreadable = strictValue<UnreadableFiles>(json, "unreadable").value_or(UnreadableFiles{});
    } catch (const std::exception&) {
        state.unreadable = UnreadableFiles{};
    }
}

CodexIndexState CodexIndexState::from(const std::optional<IndexCursor>& cursor) {
    if (!cursor || !cursor->state) return CodexIndexState{};
    const auto json = json::parse(viewOf(*cursor->state));
    if (!json) return CodexIndexState{};
    try {
        return json->get<CodexIndexState>();
    } catch (const std::exception&) {
        return CodexIndexState{};
    }
}

std::optional<Bytes> CodexIndexState::encoded() const {
    // Building the JSON and writing it as text both happen inside the try, so a failure in either
    // gives no bytes.
    try {
        return bytesOf(json::compactText(Json(*this)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kestrow
