/*
 * Holds at most one act per session key in a function-local static map, from noting until taking.
 */
#include "KestrowUI/Base/PendingTerminalActs.h"

#include <map>

namespace kestrow {

namespace {

std::map<SessionKey, KeyboardOwner::Act>& pending() {
    static std::map<SessionKey, KeyboardOwner::Act> acts;
    return acts;
}

}  // namespace

// A later act for the same key replaces the earlier one, so take() returns the newest.
void PendingTerminalActs::note(const SessionKey& key, KeyboardOwner::Act act) { pending()[key] = act; }

std::optional<KeyboardOwner::Act> PendingTerminalActs::take(const SessionKey& key) {
    auto found = pending().find(key);
    if (found == pending().end()) return std::nullopt;
    const KeyboardOwner::Act act = found->second;
    pending().erase(found);
    return act;
}

}  // namespace kestrow
