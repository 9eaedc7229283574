/*
 * Applies clicks to a window's tab selection and answers questions about its tabs, combining the
 * list of open sessions with hooks into the window. The selection holds session keys rather than
 * tabs, so keys of closed sessions can linger in it: clickTab() drops them before acting, and
 * selectedTabs() skips them when reading. The grid methods build on selectedTabs(), so a group
 * comes out in the order of the open sessions, whatever order it was clicked in.
 */
#include "KestrowUI/Window/WindowTabs.h"

#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/OpenSessions.h"

#include <algorithm>
#include <iterator>

namespace kestrow {

namespace {

std::set<SessionKey> keysOfTabs(const std::vector<SessionSummary>& tabs) {
    std::set<SessionKey> keys;
    for (const auto& tab : tabs) keys.insert(tab.key);
    return keys;
}

std::optional<std::size_t> indexOfTab(const std::vector<SessionSummary>& tabs, const SessionKey& key) {
    auto found = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& tab) { return tab.key == key; });
    if (found == tabs.end()) return std::nullopt;
    return static_cast<std::size_t>(found - tabs.begin());
}

}  // namespace

WindowTabs::WindowTabs(WindowID window, std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<SessionRunner> runner,
                       std::shared_ptr<const WallClock> clock, std::shared_ptr<AwaitableClock> timers, Window hooks)
    : windowID_(std::move(window)),
      openSessions_(std::move(openSessions)),
      runner_(std::move(runner)),
      clock_(std::move(clock)),
      timers_(std::move(timers)),
      window_(std::move(hooks)) {}

// Of the three clicks, `open` alone brings a session to the front; the others change just the
// selection and its anchor. The open sessions are copied first, so the keys and positions used
// below come from one list.
void WindowTabs::clickTab(const SessionSummary& tab, TabClick click) {
    const auto tabs = openSessions_->sessions.get();
    const auto openKeys = keysOfTabs(tabs);
    std::set<SessionKey> pruned;
    // set_intersection needs both inputs sorted alike, which std::set gives. What remains are the
    // selected keys whose tabs are still open.
    std::set_intersection(tabSelection.get().begin(), tabSelection.get().end(), openKeys.begin(), openKeys.end(),
                          std::inserter(pruned, pruned.begin()));
    tabSelection.set(pruned);
    const auto& key = tab.key;
    const auto& front = window_.front();
    switch (click) {
    case TabClick::open:
        tabSelection.set({});
        tabSelectionAnchor = key;
        window_.open(tab);
        return;
    case TabClick::toggle: {
        // With A in front and nothing selected, toggling B selects A and B; toggling B again
        // leaves A, and toggling A then empties the selection.
        auto selection = pruned;
        // The tab in front joins a selection begun beside it.
        if (selection.empty() && front && front->key != key && openKeys.contains(front->key)) {
            selection.insert(front->key);
        }
        if (!selection.erase(key)) selection.insert(key);
        tabSelection.set(std::move(selection));
        tabSelectionAnchor = key;
        return;
    }
    case TabClick::extend: {
        // An anchor whose tab has closed gives way to the front session, which serves this range
        // without being stored as the anchor.
        std::optional<SessionKey> anchor;
        if (tabSelectionAnchor && openKeys.contains(*tabSelectionAnchor)) {
            anchor = tabSelectionAnchor;
        } else if (front) {
            anchor = front->key;
        }
        const auto from = anchor ? indexOfTab(tabs, *anchor) : std::nullopt;
        const auto to = indexOfTab(tabs, key);
        if (from && to) {
            // The range replaces the selection but leaves the stored anchor alone, so the next
            // extend starts from the same tab: with the anchor at index 1, a click at 3 selects 1
            // to 3, and a click at 0 after it selects 0 and 1.
            std::set<SessionKey> range;
            for (auto index = std::min(*from, *to); index <= std::max(*from, *to); ++index) range.insert(tabs[index].key);
            tabSelection.set(std::move(range));
        } else {
            // Without a start among the open tabs the clicked tab is selected alone and becomes
            // the anchor for the next range.
            tabSelection.set({key});
            tabSelectionAnchor = key;
        }
        return;
    }
    }
}

std::vector<SessionSummary> WindowTabs::selectedTabs() const {
    const auto& selection = tabSelection.get();
    if (selection.empty()) return {};
    std::vector<SessionSummary> selected;
    for (const auto& tab : openSessions_->sessions.get()) {
        if (selection.contains(tab.key)) selected.push_back(tab);
    }
    return selected;
}

// With B and C selected, asking on C gives B and C, while asking on A gives A alone and leaves the
// selection as it is.
std::vector<SessionSummary> WindowTabs::gridTargets(const SessionSummary& tab) const {
    auto selected = selectedTabs();
    if (indexOfTab(selected, tab.key)) return selected;
    return {tab};
}

std::vector<SessionSummary> WindowTabs::gridTargetsForMenu() const {
    auto selected = selectedTabs();
    if (!selected.empty()) return selected;
    const auto& front = window_.front();
    if (!front) return {};
    const auto& tabs = openSessions_->sessions.get();
    // The front session counts only if it is among the open ones, and the summary returned is the
    // list's, not the window's.
    if (auto index = indexOfTab(tabs, front->key)) return {tabs[*index]};
    return {};
}

std::string WindowTabs::tabHelp(const SessionSummary& session, Date now) const {
    std::string help = session.displayName;
    if (const auto note = window_.idleNote(session, now)) help += "\n" + *note;
    if (const auto note = window_.connectionBoundNote(session)) help += "\n" + *note;
    return help;
}

bool WindowTabs::isProcessLost(const SessionSummary& summary) const {
    const auto mark = openSessions_->lostMark(summary.key);
    if (!mark) return false;
    if (runner_ && runner_->heldKey(summary)) return false;
    if (openSessions_->awaitingServer.get().contains(summary.key)) return false;
    // A mark without an execution leaves nothing to ask the runner about, so it is enough by
    // itself. A mark with one needs a runner to rule it out; with no runner the answer is false.
    if (!mark->execution) return true;
    return runner_ && !runner_->mayStillRun(*mark->execution);
}

std::optional<SessionKey> WindowTabs::frontKey() const {
    if (const auto& front = window_.front()) return front->key;
    return std::nullopt;
}

std::optional<std::string> WindowTabs::closeRefusal(const SessionSummary& session) const {
    return window_.closeRefusal(session);
}

// This hook and `folderName` may be left empty and have a fallback; the other hooks are called
// unchecked, so the window must set them.
std::optional<MachineBadge> WindowTabs::machineBadge(const SessionSummary& session) const {
    return window_.machineBadge ? window_.machineBadge(session) : std::nullopt;
}

std::optional<std::string> WindowTabs::stopHelp(const SessionSummary& session) const { return window_.stopHelp(session); }

std::string WindowTabs::folderName(const ProjectRef& project) const {
    return window_.folderName ? window_.folderName(project) : project.displayName();
}

void WindowTabs::saveWindowState() { window_.save(); }

}  // namespace kestrow
