#pragma once

#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Sessions/SessionListHost.h"

#include <vector>

namespace kestrow {

// The context menu of an open-session row as an item list: for a multi-tab selection the row
// belongs to, grid, pin and close over all of them; otherwise close, close others, a terminal
// beside it and the session's own actions.
namespace OpenSessionMenu {

std::vector<MenuItem> items(SessionListHost& host, const SessionSummary& session);

// Whether the tab can go: not pinned in the list, not running, no shells, not waiting for its
// machine.
bool isClosable(const SessionListHost& host, const SessionSummary& session);

}  // namespace OpenSessionMenu

}  // namespace kestrow
