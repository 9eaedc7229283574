#pragma once

class QMessageBox;
class QSpacerItem;
class QWidget;

namespace kestrow {

// How much wider than its title's text a window must be for a window manager to show the title
// whole: the title bar's own controls (its icon, minimize, maximize and close) and its margins.
constexpr int titleBarControlsWidth = 136;

// The width `window` needs for the title bar to show its title whole, in the bold face of the
// window's font that title bars use.
int widthForTitle(const QWidget& window);

// For a dialog that lays out its own texts: an item of its layout that holds the dialog at least
// as wide as its title needs. A dialog sized by a short failure and one OK button came out so
// narrow that the window manager cut a title of two words to its first and last letters.
QSpacerItem* roomForTitle(const QWidget& window);

// An alert or question sized by its texts alone can be narrower than its title: a short question
// ("Close this terminal?") under a title of two words came out so narrow that the window manager
// cut the title in its middle. From now on, each time it shows, the box is at least as wide as
// its title needs. Asked again for the same box, nothing more happens.
void keepTitleWhole(QMessageBox& box);

}  // namespace kestrow
