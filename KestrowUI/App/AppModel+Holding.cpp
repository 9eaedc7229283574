#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Windows/WindowRegistry.h"

#include <algorithm>

namespace kestrow {

bool AppModel::claimedElsewhere(const SessionKey& key) {
    auto window = openSessions->window(key);
    if (!window || *window == windowID) {
        return false;
    }
    windowToRaise.set(*window);
    if (auto registry = windows.lock()) {
        if (auto other = registry->model(key)) {
            other->takeKeyboard(key);
        }
    }
    return true;
}

void AppModel::takeKeyboard(const SessionKey& key) {
    if (!holds(key) || !runner) {
        return;
    }
    if (auto running = runner->runningKey(*openSession())) {
        sessions_->askForTerminal(*running);
    }
}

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
