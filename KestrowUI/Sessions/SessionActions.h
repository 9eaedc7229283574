#pragma once

#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Common/ProjectGroup.h"
#include "KestrowUI/Sessions/SessionListHost.h"

#include <vector>

namespace kestrow {

// The context menus of the session list as item lists, built anew each time a menu opens.
namespace SessionActions {

// The sessions a menu on `session` acts on: the whole selection when it honours the selection,
// two or more are selected and `session` is one of them; else `session` alone.
std::vector<SessionSummary> targets(SessionListHost& host, const SessionSummary& session, bool honoursSelection);

// The menu of a session row: the single form for one target, the bulk form for several.
// `offersGrid`: the single form offers to open the session in a grid of its own. `inProject`: the
// user project whose block shows the row; the single form offers to take the session out of it.
std::vector<MenuItem> menu(SessionListHost& host, const SessionSummary& session, bool honoursSelection,
                           bool offersGrid = false, const std::optional<UserProject>& inProject = std::nullopt);

// The "Projects" submenu for the sessions.
MenuItem projectsMenu(SessionListHost& host, const std::vector<SessionSummary>& sessions);

// The menu of a folder group's header.
std::vector<MenuItem> groupMenu(SessionListHost& host, const ProjectGroup& group);

// "1 running session stays on the list", "2 running sessions stay on the list".
std::string runningNote(std::size_t running);

}  // namespace SessionActions

}  // namespace kestrow
