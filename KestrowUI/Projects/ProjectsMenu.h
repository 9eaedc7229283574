#pragma once

#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/UserProject.h"
#include "KestrowUI/Base/MenuItems.h"

#include <functional>
#include <vector>

namespace kestrow {

// The "Projects" submenu of a session menu: each user project with the sessions' membership of
// it, and making a new project from them. Built anew each time the menu opens.
namespace ProjectsMenu {

// How many of the sessions belong to a project: none (also for no sessions), some or all.
enum class Mark { none, some, all };
Mark membership(const std::vector<SessionSummary>& sessions, const UserProjectID& project);

// The projects offered: the active ones in their order, then the archived ones that hold one
// of the sessions.
std::vector<UserProject> listed(const std::vector<UserProject>& projects, const std::vector<SessionSummary>& sessions);

struct Hooks {
    // Adds (true) or takes out (false) the sessions.
    std::function<void(bool, const std::vector<SessionSummary>&, const UserProjectID&)> setMembership;
    // Opens the new-project sheet with the sessions; none leaves "New Project…" disabled.
    std::function<void(const std::vector<SessionSummary>&)> showNewProject;
};

// The submenu item. Choosing a project takes every session out of it when all of them belong to
// it, and otherwise puts every one in.
MenuItem item(const std::vector<UserProject>& projects, const std::vector<SessionSummary>& sessions, Hooks hooks);

}  // namespace ProjectsMenu

}  // namespace kestrow
