/*
 * Turns a dragged key into sessions: the whole selection if the key belongs to a selection of
 * several, otherwise the first match among the browser, project and open rows, or nothing.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

std::vector<SessionSummary> AppModel::sessionsForDrop(const SessionKey& key) const {
    const auto& selected = sessions_->listSelection.get();
    if (selected.size() > 1 && selected.contains(key)) return selectedSessions();
    for (const auto* rows : {&browser.rows(), &projectMembers.rows()}) {
        for (const auto& row : *rows) {
            if (row.key == key) return {row};
        }
    }
    for (const auto& open : openSessions->sessions.get()) {
        if (open.key == key) return {open};
    }
    return {};
}

}  // namespace kestrow
