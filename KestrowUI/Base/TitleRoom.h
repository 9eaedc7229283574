#pragma once

class QMessageBox;

namespace kestrow {

// How much wider than its title's text a window must be for a window manager to show the title
// whole: the title bar's own controls (its icon, minimize, maximize and close) and its margins.
constexpr int titleBarControlsWidth = 136;

// The width a window titled `title` needs for the title bar to show it whole, in the bold face of
// `box`'s font that title bars use.
int widthForTitle(const QMessageBox& box);

// An alert or question sized by its texts alone can be narrower than its title: a short question
// ("Close this terminal?") under a title of two words came out so narrow that the window manager
// cut the title in its middle. From now on, each time it shows, the box is at least as wide as
// its title needs. Asked again for the same box, nothing more happens.
void keepTitleWhole(QMessageBox& box);

}  // namespace kestrow
