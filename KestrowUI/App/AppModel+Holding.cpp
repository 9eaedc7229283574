/*
 * Looks a session up by key: the one in front first, then the open tabs, then the browser's rows,
 * else nullopt.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

std::optional<SessionSummary> AppModel::session(const SessionKey& key) const {
    if (holds(key)) {
        return openSession();
    }
    for (const auto& tab : openSessions->sessions.get()) {
        if (tab.key == key) return tab;
    }
    for (const auto& row : browser.rows()) {
        if (row.key == key) return row;
    }
    return std::nullopt;
}

}  // namespace kestrow
