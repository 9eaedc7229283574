/*
 * Handles the selection of several tabs and tells which tabs a grid command applies to. clickTab
 * opens, toggles or extends, pivoting on tabSelectionAnchor, and the target methods read the
 * selection in tab order. Keys of closed tabs may linger in the selection until the next click, so
 * readers match it against the open tabs.
 */
#include "KestrowUI/App/AppModel.h"

#include <algorithm>

namespace kestrow {

namespace {

std::set<SessionKey> keysOf(const std::vector<SessionSummary>& tabs) {
    std::set<SessionKey> keys;
    for (const auto& tab : tabs) keys.insert(tab.key);
    return keys;
}

std::optional<std::size_t> indexOf(const std::vector<SessionSummary>& tabs, const SessionKey& key) {
    auto found = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& tab) { return tab.key == key; });
    if (found == tabs.end()) return std::nullopt;
    return static_cast<std::size_t>(found - tabs.begin());
}

}  // namespace

void AppModel::clickTab(const SessionSummary& tab, TabClick click) {
    // A copy, so the indexes below stay valid for this click whatever happens to the open
    // sessions.
    const auto tabs = openSessions->sessions.get();
    const auto openKeys = keysOf(tabs);
    std::set<SessionKey> pruned;
    // Drops the keys of tabs closed since the last click; the intersection relies on both sets
    // being sorted.
    std::set_intersection(tabSelection.get().begin(), tabSelection.get().end(), openKeys.begin(), openKeys.end(),
                          std::inserter(pruned, pruned.begin()));
    tabSelection.set(pruned);
    const auto& key = tab.key;
    switch (click) {
    case TabClick::open:
        // A plain click ends the selection but leaves its anchor for a later extend.
        tabSelection.set({});
        tabSelectionAnchor = key;
        open(tab, true);
        return;
    case TabClick::toggle: {
        auto selection = pruned;
        // The tab in front joins a selection begun beside it.
        if (selection.empty() && openSession() && openSession()->key != key && openKeys.contains(openSession()->key)) {
            selection.insert(openSession()->key);
        }
        // Erasing reports whether the key was there, so one line both removes and adds.
        if (!selection.erase(key)) selection.insert(key);
        tabSelection.set(std::move(selection));
        tabSelectionAnchor = key;
        return;
    }
    case TabClick::extend: {
        std::optional<SessionKey> anchor;
        // An anchor whose tab has closed gives way to the session in front.
        if (tabSelectionAnchor && openKeys.contains(*tabSelectionAnchor)) {
            anchor = tabSelectionAnchor;
        } else if (openSession()) {
            anchor = openSession()->key;
        }
        const auto from = anchor ? indexOf(tabs, *anchor) : std::nullopt;
        const auto to = indexOf(tabs, key);
        if (from && to) {
            std::set<SessionKey> range;
            // The range runs either way and replaces the selection, while the anchor stays: with
            // tabs A B C D and anchor B, extending to D selects B, C, D, and then extending to A
            // selects A, B.
            for (auto index = std::min(*from, *to); index <= std::max(*from, *to); ++index) range.insert(tabs[index].key);
            tabSelection.set(std::move(range));
        } else {
            // With no usable anchor or an unknown tab, the clicked key starts a new selection.
            tabSelection.set({key});
            tabSelectionAnchor = key;
        }
        return;
    }
    }
}

std::vector<SessionSummary> AppModel::selectedTabs() const {
    const auto& selection = tabSelection.get();
    if (selection.empty()) return {};
    std::vector<SessionSummary> selected;
    // Walks the tabs rather than the selection, so the result follows their order on screen.
    for (const auto& tab : openSessions->sessions.get()) {
        if (selection.contains(tab.key)) selected.push_back(tab);
    }
    return selected;
}

std::vector<SessionSummary> AppModel::gridTargets(const SessionSummary& tab) const {
    auto selected = selectedTabs();
    // A tab outside the selection is acted on alone, and the selection is left as it is.
    if (indexOf(selected, tab.key)) return selected;
    return {tab};
}

std::vector<SessionSummary> AppModel::gridTargetsForMenu() const {
    auto selected = selectedTabs();
    if (!selected.empty()) return selected;
    if (!openSession()) return {};
    const auto& tabs = openSessions->sessions.get();
    // With nothing selected the front session stands in, provided it is among the open tabs.
    if (auto index = indexOf(tabs, openSession()->key)) return {tabs[*index]};
    return {};
}

}  // namespace kestrow
