/*
 * Turns the filter's state into titles, symbols, help and menu items, keeping no state of its own.
 * A scope has three cases throughout: none means everywhere, a scope without a machine means this
 * computer, and a scope with one names a machine to be looked up among the badges. The title,
 * symbol and menu must treat these cases alike, or the picker would contradict its own items.
 */
#include "KestrowUI/Sessions/FilterBar.h"

#include <algorithm>

namespace kestrow::FilterBar {

namespace {

// Null for both scopes that name no machine and for a machine without a badge. The pointer leads
// into `machines`, so it holds only while that vector is unchanged.
const MachineBadge* badgeOf(const std::optional<MachineScope>& scope, const std::vector<MachineBadge>& machines) {
    if (!scope || !scope->machine) return nullptr;
    auto found = std::find_if(machines.begin(), machines.end(),
                              [&](const MachineBadge& badge) { return badge.machine == *scope->machine; });
    return found == machines.end() ? nullptr : &*found;
}

}  // namespace

std::string scopeTitle(const std::optional<MachineScope>& scope, const std::vector<MachineBadge>& machines) {
    if (!scope) return "Everywhere";
    if (!scope->machine) return "This computer";
    const auto* badge = badgeOf(scope, machines);
    return badge ? badge->name : "Everywhere";
}

std::string scopeSymbol(const std::optional<MachineScope>& scope, const std::vector<MachineBadge>& machines) {
    if (!scope) return "network";
    if (!scope->machine) return "laptopcomputer";
    const auto* badge = badgeOf(scope, machines);
    return badge ? badge->icon : "network";
}

std::string scopeHelp(const std::optional<MachineScope>& scope, const std::vector<MachineBadge>& machines) {
    if (!scope) return "Showing sessions everywhere";
    return "Showing sessions on " + scopeTitle(scope, machines);
}

// rowsFollowFilter guards against judging rows that do not reflect the chip. Once they do, an
// empty list also counts as nothing archived, since none_of is true for no rows.
bool findsNothingArchived(bool showArchived, bool rowsFollowFilter, const SessionList& rows) {
    return showArchived && rowsFollowFilter &&
           std::none_of(rows.begin(), rows.end(), [](const SessionSummary& row) { return row.isArchived; });
}

std::string archivedTitle(bool nothingArchived) { return nothingArchived ? "Archived: None" : "Archived"; }

std::string archivedHelp(bool showArchived, bool nothingArchived) {
    // Tested first, so it wins over showArchived: a chip that is on but found nothing explains how
    // to archive and does not offer to hide.
    if (nothingArchived) return "No session is archived here in Moorwick. Archive one from its menu to keep it out of the list.";
    return showArchived ? "Showing sessions archived here in Moorwick. Click to hide them."
                        : "Show sessions archived here in Moorwick";
}

std::vector<MenuItem> machineItems(const std::optional<MachineScope>& scope, const std::vector<MachineBadge>& machines,
                                   const std::function<void(std::optional<MachineScope>)>& choose) {
    auto option = [&](std::string title, std::optional<MachineScope> value) {
        MenuItem item;
        item.title = std::move(title);
        item.checkable = true;
        item.checked = scope == value;
        // Both are captured by value, as the item can be chosen after this call has returned and
        // its references are gone.
        item.action = [choose, value] { choose(value); };
        return item;
    };
    // With two badges the menu has five entries: the two fixed scopes, the separator and the two
    // machines. A scope whose machine has no badge leaves all of them unchecked.
    std::vector<MenuItem> items{option("Everywhere", std::nullopt), option("This computer", MachineScope::thisComputer()),
                                MenuItem::makeSeparator()};
    for (const auto& badge : machines) items.push_back(option(badge.name, MachineScope::of(badge.machine)));
    return items;
}

std::optional<MachineScope> settledScope(const std::optional<MachineScope>& scope, const std::vector<MachineBadge>& machines) {
    // Only a named machine can go stale; "This computer" needs no badge and passes through
    // unchanged.
    if (scope && scope->machine && !badgeOf(scope, machines)) return std::nullopt;
    return scope;
}

}  // namespace kestrow::FilterBar
