#include "KestrowUI/App/AppModel.h"


#include <algorithm>

namespace kestrow {

std::vector<SessionSummary> AppModel::selectedSessions() const {
    const auto& selected = sessions_->listSelection.get();
    std::vector<SessionSummary> result;
    if (selected.empty()) {
        return result;
    }
    std::set<SessionKey> met;
    for (const auto& group : browser.groups()) {
        for (const auto& each : group.sessions) {
            if (selected.contains(each.key) && met.insert(each.key).second) {
                result.push_back(each);
            }
        }
    }
    std::vector<SessionKey> rest;
    for (const auto& key : selected) {
        if (!met.contains(key)) rest.push_back(key);
    }
    std::sort(rest.begin(), rest.end(), [](const SessionKey& a, const SessionKey& b) { return a.rawValue() < b.rawValue(); });
    for (const auto& key : rest) {
        if (auto found = session(key)) result.push_back(*found);
    }
    return result;
}

bool AppModel::isShownElsewhere(const SessionSummary& summary) const { return sessions_->isHeldElsewhere(summary.key); }

bool AppModel::isRunningStateUnknown(const SessionSummary& summary) const {
    if (!runner) {
        return false;
    }
    if (!runner->runningKey(summary) && runner->runningElsewhere.get().isUnknown(summary)) {
        return true;
    }
    // Its computer out of reach: a live agent there, or one on its own connection that ended
    // only with the link, may or may not still run.
    return runner->isOwnStateUnknown(summary);
}

std::optional<SessionKey> AppModel::executionKey(const SessionSummary& summary) const {
    return runner ? runner->heldKey(summary) : std::nullopt;
}

std::optional<ReportedActivity> AppModel::activity(const SessionSummary& summary) const {
    if (!runner) {
        return std::nullopt;
    }
    auto key = runner->runningKey(summary);
    auto record = key ? runner->runningRecord(*key) : std::nullopt;
    return record ? record->activity : std::nullopt;
}

void AppModel::setFilter(SessionFilter filter) {
    if (filter == browser.filter()) {
        return;
    }
    restore_->filterTouched.set(true);
    browser.setFilter(std::move(filter));
}

}  // namespace kestrow
