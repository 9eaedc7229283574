#include "KestrowProviders/Codex/CodexRolloutState.h"

#include "KestrowBase/Json.h"

namespace kestrow {

CodexRolloutState CodexRolloutState::from(const std::optional<IngestCursor>& cursor) {
    if (!cursor || !cursor->state) return CodexRolloutState{};
    const auto json = json::parse(viewOf(*cursor->state));
    if (!json || !json->is_object()) return CodexRolloutState{};
    CodexRolloutState state;
    try {
        state.sessionless = json::strictBool(*json, "sessionless").value_or(false);
    } catch (const std::exception&) {
        return CodexRolloutState{};
    }
    return state;
}

std::optional<Bytes> CodexRolloutState::encoded() const {
    if (*this == CodexRolloutState{}) return std::nullopt;
    Json json = Json::object();
    if (sessionless) json["sessionless"] = true;
    return bytesOf(json::compactText(json));
}

}  // namespace kestrow
