#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Machines/MachinesModel.h"

#include <algorithm>

namespace kestrow {

void AppModel::openRecent(int index) {
    const auto& tabs = openSessions->sessions.get();
    if (index < 0 || index >= static_cast<int>(tabs.size())) {
        return;
    }
    open(tabs[static_cast<std::size_t>(index)], true);
}

void AppModel::openRecent(int index, const std::optional<SessionKey>& named) {
    if (!named) {
        openRecent(index);
        return;
    }
    // The key wins over the index: the list may have moved since the menu was drawn.
    for (const auto& tab : openSessions->sessions.get()) {
        if (tab.key == *named) {
            open(tab, true);
            return;
        }
    }
}

void AppModel::stepTab(int step) {
    std::vector<SessionSummary> candidates;
    for (const auto& tab : openSessions->sessions.get()) {
        auto shown = openSessions->window(tab.key);
        if (!shown || *shown == windowID) candidates.push_back(tab);
    }
    const int count = static_cast<int>(candidates.size());
    if (count < 2) {
        return;
    }
    std::optional<int> current;
    if (openSession()) {
        for (int i = 0; i < count; ++i) {
            if (candidates[static_cast<std::size_t>(i)].key == openSession()->key) current = i;
        }
    }
    int target = step > 0 ? 0 : count - 1;
    if (current) {
        target = ((*current + step) % count + count) % count;
    }
    open(candidates[static_cast<std::size_t>(target)], true);
}

std::optional<int> AppModel::nextWaiting(const std::vector<WaitingSession>& sessions, std::optional<int> after) {
    const bool anyBlocked = std::any_of(sessions.begin(), sessions.end(), [](const auto& s) { return s.isBlocked; });
    std::vector<int> pool;
    for (const auto& each : sessions) {
        if (!anyBlocked || each.isBlocked) pool.push_back(each.position);
    }
    if (pool.empty()) {
        return std::nullopt;
    }
    std::stable_sort(pool.begin(), pool.end());
    if (!after) {
        return pool.front();
    }
    auto later = std::upper_bound(pool.begin(), pool.end(), *after);
    return later == pool.end() ? pool.front() : *later;
}

void AppModel::openNextWaiting() {
    if (!runner) {
        return;
    }
    struct Candidate {
        SessionSummary session;
        std::optional<SessionKey> running;
    };
    std::vector<Candidate> candidates;
    std::set<SessionKey> taken;
    for (const auto& tab : openSessions->sessions.get()) {
        auto running = runner->runningKey(tab);
        if (running && !taken.insert(*running).second) continue;
        candidates.push_back({tab, running});
    }
    for (const auto& live : runner->liveSessions()) {
        if (taken.contains(live.session)) continue;
        taken.insert(live.session);
        std::optional<SessionSummary> row;
        for (const auto& each : browser.rows()) {
            if (runner->runningKey(each) == live.session) {
                row = each;
                break;
            }
        }
        candidates.push_back({row.value_or(WindowSessions::summary(live)), live.session});
    }
    std::vector<WaitingSession> waiting;
    for (int p = 0; p < static_cast<int>(candidates.size()); ++p) {
        const auto& candidate = candidates[static_cast<std::size_t>(p)];
        auto record = candidate.running ? runner->runningRecord(*candidate.running) : std::nullopt;
        if (!record) continue;
        // The runner's rule, which the menu's Next Waiting Session also follows: a request for
        // the person blocks the session and goes first; a finished turn waits.
        if (const auto blocked = runner->waitsForPerson(*record)) waiting.push_back({p, *blocked});
    }
    std::optional<int> current;
    if (openSession()) {
        const auto frontRunning = runner->runningKey(*openSession());
        for (int p = 0; p < static_cast<int>(candidates.size()); ++p) {
            const auto& candidate = candidates[static_cast<std::size_t>(p)];
            if (candidate.session.key == openSession()->key || (frontRunning && candidate.running == frontRunning)) {
                current = p;
                break;
            }
        }
    }
    if (auto chosen = nextWaiting(waiting, current)) {
        open(candidates[static_cast<std::size_t>(*chosen)].session, true);
    }
}

}  // namespace kestrow
