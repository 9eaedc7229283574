#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Machines/MachinesModel.h"

#include <algorithm>

namespace kestrow {

void AppModel::toggleSidebar() {
    sidebarVisibleTouched.set(true);
    sidebarVisible.set(!sidebarVisible.get());
    saveWindowState();
}

bool AppModel::isSessionListExpanded() const {
    const bool withTabs = !openSessions->sessions.get().empty();
    if (const auto& fold = sessionListFold.get(); fold && fold->withSessionsOpen == withTabs) {
        return fold->isExpanded;
    }
    return !withTabs && hasRestored.get();
}

bool AppModel::isCollapsed(const ProjectGroup& group) const {
    if (openedByNavigation.contains(group.id)) {
        return false;
    }
    if (auto fold = groupFolds.get().find(group.id); fold != groupFolds.get().end()) {
        return !fold->second;
    }
    if (welcome_->welcomeOpenedGroups.get().contains(group.id) || runningCount(group) >= 1) {
        return false;
    }
    if (runner && !runner->runningElsewhere.get().identities.empty()) {
        const auto& elsewhere = runner->runningElsewhere.get();
        const bool outside = std::any_of(group.sessions.begin(), group.sessions.end(), [&](const SessionSummary& s) {
            return !runner->runningKey(s) && elsewhere.contains(s);
        });
        if (outside) return false;
    }
    const auto& front = openSession();
    if (!front) {
        return true;
    }
    return std::none_of(group.sessions.begin(), group.sessions.end(),
                        [&](const SessionSummary& s) { return s.key == front->key; });
}

void AppModel::setExpanded(bool expanded, const ProjectGroup& group) {
    if (isCollapsed(group) == !expanded) {
        return;
    }
    foldsTouched.set(true);
    if (!expanded) {
        openedByNavigation.erase(group.id);
    }
    groupFolds.modify([&](auto& folds) { folds[group.id] = expanded; });
    saveWindowState();
}

void AppModel::toggleCollapsed(const ProjectGroup& group) { setExpanded(isCollapsed(group), group); }

std::optional<SessionKey> AppModel::stepAcrossGroups(int step) {
    if (listSelection.get().size() != 1) {
        return std::nullopt;
    }
    const SessionKey selected = *listSelection.get().begin();
    // The groups as the list draws them: folded Earlier sessions left out, the folders under
    // Earlier Folders last and only while that fold is open.
    const auto groups = drawnGroups(listLayout());
    std::optional<std::size_t> from;
    std::size_t position = 0;
    for (std::size_t g = 0; g < groups.size() && !from; ++g) {
        const auto& sessions = groups[g].sessions;
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            if (sessions[i].key == selected) {
                from = g;
                position = i;
                break;
            }
        }
    }
    if (!from) {
        return std::nullopt;
    }
    const auto& origin = groups[*from];
    const bool up = step < 1;
    if (up ? position != 0 : position + 1 != origin.sessions.size()) {
        return std::nullopt;
    }
    const auto target = static_cast<std::ptrdiff_t>(*from) + step;
    if (target < 0 || target >= static_cast<std::ptrdiff_t>(groups.size())) {
        return std::nullopt;
    }
    const auto& next = groups[static_cast<std::size_t>(target)];
    // Whether it is collapsed is asked of the whole group, as the browser has it.
    const auto& whole = browser.groups();
    const auto wholeNext = std::find_if(whole.begin(), whole.end(), [&](const ProjectGroup& g) {
        return g.id.rawValue() == next.id.rawValue();
    });
    if (!isCollapsed(wholeNext != whole.end() ? *wholeNext : next) || next.sessions.empty()) {
        return std::nullopt;
    }
    const SessionSummary picked = up ? next.sessions.back() : next.sessions.front();
    openedByNavigation.insert(next.id);
    openedByNavigation.insert(origin.id);
    reveal(picked);
    revealTarget.set(picked.key);
    return picked.key;
}

int AppModel::runningTotal() const {
    if (!runner) return 0;
    const auto& all = runner->running.get();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [](const auto& entry) { return !entry.second.hasEnded(); }));
}

int AppModel::runningCount(const ProjectGroup& group) const {
    if (runningTotal() == 0) return 0;
    return static_cast<int>(std::count_if(group.sessions.begin(), group.sessions.end(),
                                          [&](const SessionSummary& s) { return runningKey(s).has_value(); }));
}

bool AppModel::isInFront(const SessionSummary& summary) const {
    const auto& front = openSession();
    if (!front) return false;
    if (front->key == summary.key) return true;
    if (front->conversationID && summary.conversationID) {
        return front->conversationID == summary.conversationID && front->machine() == summary.machine();
    }
    if (!runner) return false;
    auto running = runner->runningKey(*front);
    return running && runner->runningKey(summary) == running;
}

void AppModel::windowVisibilityChanged(bool visible) {
    if (visible == isWindowVisible) {
        return;
    }
    isWindowVisible = visible;
    if (visible && openSession() && runner) {
        if (auto key = runner->runningKey(*openSession())) {
            if (auto record = runner->runningRecord(*key)) runner->markRead(record->execution.id);
        }
    }
}

}  // namespace kestrow
