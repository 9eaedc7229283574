#pragma once

#include "KestrowModel/UserProject.h"
#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Sessions/SessionListHost.h"

#include <vector>

namespace kestrow {

// The context menu of a user project's row as an item list: a new session in it, renaming it,
// adding a folder to it, taking it out of the archive and deleting it. Every item goes through
// the window's sheets and questions, whose changes are steps of the window's undo stack.
namespace ProjectActions {

std::vector<MenuItem> items(SessionListHost& host, const UserProject& project);

}  // namespace ProjectActions

}  // namespace kestrow
