/*
 * Builds the row's context menu as plain values whose actions call back into the host. The host's
 * grid targets decide between a menu for the whole selection and one for the row alone, and both
 * use the same closable test for their close items. The actions hold the host by reference, so it
 * must outlive the items, while sessions are copied into them.
 */
#include "KestrowUI/Sessions/OpenSessionMenu.h"

#include "KestrowUI/Sessions/GroupArchive.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/SessionTabs.h"
#include "KestrowUI/Sessions/SessionActions.h"

namespace kestrow::OpenSessionMenu {

namespace {

std::string gridTitle(std::size_t count) {
    return count < 2 ? "Open in Grid" : "Open " + std::to_string(count) + " Sessions in Grid";
}

std::vector<MenuItem> selectionMenu(SessionListHost& host, const std::vector<SessionSummary>& targets) {
    std::vector<MenuItem> items;
    items.push_back(MenuItem::button(gridTitle(targets.size()), [&host, targets] { host.openInGrid(targets); }, host.canOpenInGrid()));
    items.push_back(MenuItem::makeSeparator());
    // One unpinned target is enough to offer Pin, and it covers the unpinned ones alone: with 2 of
    // 5 targets pinned the title counts 3. Unpin appears when all 5 are pinned.
    std::vector<SessionSummary> unpinned;
    for (const auto& target : targets) {
        if (!target.isPinned) unpinned.push_back(target);
    }
    if (unpinned.empty()) {
        items.push_back(MenuItem::button(bulkTitle("Unpin", targets.size()), [&host, targets] { host.setPinned(false, targets); }));
    } else {
        items.push_back(MenuItem::button(bulkTitle("Pin", unpinned.size()), [&host, unpinned] { host.setPinned(true, unpinned); }));
    }
    std::vector<SessionSummary> closable;
    for (const auto& target : targets) {
        if (isClosable(host, target)) closable.push_back(target);
    }
    if (!closable.empty()) {
        const auto title = closable.size() == 1 ? std::string("Close Tab") : "Close " + std::to_string(closable.size()) + " Tabs";
        // Which tabs to close was settled when the menu was built, but the tabs object is asked
        // for at the click and may be null then.
        items.push_back(MenuItem::button(title, [&host, closable] {
            if (auto* tabs = host.sessionTabs()) {
                for (const auto& each : closable) tabs->close(each);
            }
        }));
    }
    return items;
}

std::vector<MenuItem> singleMenu(SessionListHost& host, const SessionSummary& session) {
    std::vector<MenuItem> items;
    if (isClosable(host, session)) {
        items.push_back(MenuItem::button("Close Tab", [&host, session] {
            if (auto* tabs = host.sessionTabs()) tabs->close(session);
        }));
    }
    // Stays false when the host has no open-session list. The item is added either way and takes
    // this as its last argument.
    bool othersClosable = false;
    if (const auto* open = host.openSessions()) {
        for (const auto& other : open->sessions.get()) {
            if (other.key != session.key && isClosable(host, other)) othersClosable = true;
        }
    }
    const auto closeOthers = [&host, session] {
        if (auto* tabs = host.sessionTabs()) tabs->closeOtherSessions(session);
    };
    items.push_back(MenuItem::button("Close Other Tabs", closeOthers, othersClosable));
    items.push_back(MenuItem::button("New Terminal", [&host, session] { host.newShell(session); }, host.canOpenShell(session)));
    items.push_back(MenuItem::makeSeparator());
    auto actions = SessionActions::menu(host, session, false, true);
    items.insert(items.end(), std::make_move_iterator(actions.begin()), std::make_move_iterator(actions.end()));
    return items;
}

}  // namespace

// Running is asked only of a host with a runner, and without an open-session list no tab counts as
// waiting for its machine.
bool isClosable(const SessionListHost& host, const SessionSummary& session) {
    if (OpenSessions::isPinnedInList(session)) return false;
    if (host.hasRunner() && host.isRunning(session)) return false;
    if (host.holdsShells(session)) return false;
    const auto* open = host.openSessions();
    return !(open && open->awaitingServer.get().contains(session.key));
}

// Fewer than two targets, none included, give the menu for the clicked session.
std::vector<MenuItem> items(SessionListHost& host, const SessionSummary& session) {
    const auto targets = host.gridTargets(session);
    return targets.size() >= 2 ? selectionMenu(host, targets) : singleMenu(host, session);
}

}  // namespace kestrow::OpenSessionMenu
