#pragma once

#include "KestrowModel/SessionFilter.h"
#include "KestrowModel/SessionList.h"
#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Machines/MachineBadge.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The words and items of the filter bar: the machine menu and the "Archived" chip.
namespace FilterBar {

// "Everywhere", "This computer", or the chosen machine's name ("Everywhere" for a machine
// that has no badge).
std::string scopeTitle(const std::optional<MachineScope>& scope, const std::vector<MachineBadge>& machines);
std::string scopeSymbol(const std::optional<MachineScope>& scope, const std::vector<MachineBadge>& machines);
std::string scopeHelp(const std::optional<MachineScope>& scope, const std::vector<MachineBadge>& machines);
// Whether the chip, turned on, found nothing archived: the rows listed with archived sessions
// shown hold none (so the chip says so, not leaving the person to wonder whether it acted).
bool findsNothingArchived(bool showArchived, bool rowsFollowFilter, const SessionList& rows);
// "Archived", or "Archived: None" once the chip found nothing archived.
std::string archivedTitle(bool nothingArchived);
std::string archivedHelp(bool showArchived, bool nothingArchived = false);
// The picker's items, the current scope checked; choosing one calls `choose`.
std::vector<MenuItem> machineItems(const std::optional<MachineScope>& scope, const std::vector<MachineBadge>& machines,
                                   const std::function<void(std::optional<MachineScope>)>& choose);
// A scope naming a machine that is no longer among the badges (removed) becomes none, so the
// list is not left narrowed to a computer nobody can choose again.
std::optional<MachineScope> settledScope(const std::optional<MachineScope>& scope, const std::vector<MachineBadge>& machines);

}  // namespace FilterBar

}  // namespace kestrow
