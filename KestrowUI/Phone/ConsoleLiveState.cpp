/*
 * Settles on one session id: conversations without an id are skipped, equal ids agree, and a
 * second, different id gives none.
 */
#include "KestrowUI/Phone/ConsoleLiveState.h"

namespace kestrow {

std::optional<ProviderSessionID> ConsoleLiveState::sessionID() const {
    std::optional<ProviderSessionID> found;
    for (const auto& conversation : writing) {
        if (!conversation.sessionID) continue;
        if (found && *found != *conversation.sessionID) return std::nullopt;
        found = conversation.sessionID;
    }
    return found;
}

}  // namespace kestrow
