#pragma once

#include <QKeySequence>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QMenu;
class QPoint;
class QWidget;

namespace kestrow {

// One entry of a menu or context menu as a plain value, so that models build the lists, tests
// read them and views only draw them. An item with a submenu opens it; a separator shows a line
// and ignores everything else.
struct MenuItem {
    std::string title;
    std::optional<QKeySequence> shortcut;
    // The same key as other layouts report it (Ctrl+Shift+= beside Ctrl+Shift++); the menu shows `shortcut`.
    std::vector<QKeySequence> alsoShortcuts;
    // What the item does, in a sentence or two: its tooltip and status tip; empty for none.
    std::string help;
    bool shown = true;
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    // Drawn with a dash: the choice holds for some of what the menu acts on, not all.
    bool mixed = false;
    std::function<void()> action;
    std::vector<MenuItem> submenu;
    bool separator = false;

    // An item that runs `action` when chosen.
    static MenuItem button(std::string title, std::function<void()> action, bool enabled = true) {
        MenuItem item;
        item.title = std::move(title);
        item.action = std::move(action);
        item.enabled = enabled;
        return item;
    }
    static MenuItem makeSeparator() {
        MenuItem item;
        item.separator = true;
        return item;
    }
};

// The items as they are drawn: hidden ones left out, then separators at either end and
// separators that would follow one another dropped. Submenus are left as they are.
std::vector<const MenuItem*> visibleMenuItems(const std::vector<MenuItem>& items);

// Clears `menu` and fills it with the visible items (submenus drawn the same way). Main thread.
void renderMenu(QMenu& menu, const std::vector<MenuItem>& items);

// Shows the items as a context menu of `owner` at `global` and returns at once; the menu deletes
// itself when it closes (and goes with `owner`). No event loop runs inside the caller: a choice
// that takes away the row whose event opened the menu runs once that event is over. Nothing is
// shown for no items.
void popUpMenu(QWidget& owner, const std::vector<MenuItem>& items, const QPoint& global);

// The same for a menu that follows the state it offers actions on: `build` gives its items when
// it opens, and again on the next turn after anything it read has changed, and the open menu is
// drawn again when the new items look different (a session that ends under its open menu offers
// Resume in place of Stop Process…). `closed` runs on the turn after the menu has closed.
void popUpMenu(QWidget& owner, std::function<std::vector<MenuItem>()> build, const QPoint& global,
               std::function<void()> closed = {});

// Whether two item lists draw alike: the same titles, keys, help, states and submenus.
bool drawAlike(const std::vector<MenuItem>& one, const std::vector<MenuItem>& other);

}  // namespace kestrow
