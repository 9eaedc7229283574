/*
 * Reads a rollout's state out of its stored cursor and writes it back as JSON, where damage of any
 * kind yields a wholly fresh state, never a half-filled one.
 */
#include "KestrowProviders/Codex/CodexRolloutState.h"

#include "KestrowBase/Json.h"
#include "KestrowModel/ReferenceDate.h"
#include "KestrowProviders/Kit/AgentTimes.h"

#include <cmath>

namespace kestrow {

CodexRolloutState CodexRolloutState::from(const std::optional<IngestCursor>& cursor) {
    if (!cursor || !cursor->state) return CodexRolloutState{};
    const auto json = json::parse(viewOf(*cursor->state));
    if (!json || !json->is_object()) return CodexRolloutState{};
    CodexRolloutState state;
    try {
        // An absent flag is false, and encoded leaves a false flag out, so the two agree. A value
        // of another type throws and ends in the fresh state.
        state.sessionless = json::strictBool(*json, "sessionless").value_or(false);
        if (const auto seconds = json::strictDouble(*json, "lastRecordAt")) {
            // Beyond what a date holds is damage, not a date.
            if (!std::isfinite(*seconds) || std::fabs(*seconds) > agentSecondsLimit) return CodexRolloutState{};
            state.lastRecordAt = dateFromReferenceSeconds(*seconds);
        }
    } catch (const std::exception&) {
        return CodexRolloutState{};
    }
    return state;
}

std::optional<Bytes> CodexRolloutState::encoded() const {
    // A fresh state is stored as nothing, which `from` reads back as a fresh state.
    if (*this == CodexRolloutState{}) return std::nullopt;
    Json json = Json::object();
    if (sessionless) json["sessionless"] = true;
    if (lastRecordAt) json["lastRecordAt"] = secondsSinceReferenceDate(*lastRecordAt);
    return bytesOf(json::compactText(json));
}

}  // namespace kestrow
