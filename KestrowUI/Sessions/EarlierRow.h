#pragma once

#include "KestrowUI/Common/SessionStatusWording.h"

#include <optional>
#include <string>

namespace kestrow {

// The fold rows of the folder list: "Earlier" under a group's recent sessions and "Earlier
// Folders" at the end. They own no fold state; the list passes it in.
namespace EarlierRow {

// "1 session you haven’t used in your last 7 working days".
std::string help(int count);
// "3 folders with nothing used in your last 7 working days".
std::string projectsHelp(int count);
// The help text, then whether the fold is open: what a screen reader says after the title.
std::string accessibilityValue(const std::string& help, bool isOpen);
// Whether a click on a fold row acts on every group's fold: Alt held, alone or with others.
bool appliesToEvery(Qt::KeyboardModifiers modifiers);
// The mark a closed fold shows for the live sessions it hides: the first one's state.
std::optional<ShownState> liveMark(const std::vector<std::optional<ActivityReport>>& liveActivities);

}  // namespace EarlierRow

}  // namespace kestrow
