#pragma once

#include "KestrowUI/Common/SessionStatusWording.h"

#include <optional>
#include <string>

class QFont;
class QPainter;
class QPalette;
class QRectF;

namespace kestrow {

// The fold rows of the folder list: "Earlier" under a group's recent sessions and "Earlier
// Folders" at the end. They own no fold state; the list passes it in. A project's block in the
// sidebar draws its Earlier fold with this same row.
namespace EarlierRow {

// Which fold a row shows: a group's sessions ("Earlier") or the folders ("Earlier Folders",
// whose title stays regular among the folder headers).
enum class Fold { sessions, folders };
// The row itself, drawn over `rect` from `inset` points past its leading edge: the chevron
// (pointing down while open), the title in the caption font of `font`, then the live sessions'
// dot when there is a mark; all in the secondary ink.
void paint(QPainter& painter, const QRectF& rect, Fold fold, bool isOpen, const std::optional<ShownState>& mark, double inset,
           const QFont& font, const QPalette& palette);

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
