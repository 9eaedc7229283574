/*
 * Draws lists of MenuItem values into a real QMenu with renderMenu and checks what comes out. The
 * structure is compared as text: describe flattens the drawn menu, submenus included, into lines,
 * so an expected menu is a short list of strings. What that text leaves out, such as shortcuts,
 * check marks and tooltips, is read from the QActions themselves. Both tests render more than once
 * into the same menu, so anything left from an earlier render would fail them too.
 */
#include "KestrowUI/Base/MenuItems.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <string>
#include <vector>

namespace kestrow {
namespace {

MenuItem item(std::string title, bool shown = true) {
    MenuItem made;
    made.title = std::move(title);
    made.shown = shown;
    return made;
}

// The drawn menu as text: titles, "-" for a separator, "title>" and its entries for a submenu.
std::vector<std::string> describe(const QMenu& menu) {
    std::vector<std::string> lines;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            lines.push_back("-");
        } else if (action->menu() != nullptr) {
            lines.push_back(action->text().toStdString() + ">");
            // The recursion prefixes lines that may already be prefixed, so each level adds two
            // spaces: a separator one level down reads "  -".
            for (const auto& line : describe(*action->menu())) {
                lines.push_back("  " + line);
            }
        } else {
            lines.push_back(action->text().toStdString());
        }
    }
    return lines;
}

TEST(MenuItemsTests, HiddenItemsAreLeftOutAndSeparatorsCollapseAtTheEdgesAndBetweenThem) {
    auto separator = MenuItem::makeSeparator();
    struct Case {
        std::vector<MenuItem> items;
        std::vector<std::string> drawn;
    };
    // In the second case two separators meet once the hidden item is out, and one is drawn. In the
    // third the separator after "Open" becomes the last entry and is dropped.
    std::vector<Case> cases = {
        {{separator, item("Open"), separator, separator, item("Close"), separator}, {"Open", "-", "Close"}},
        {{item("Open"), separator, item("Hidden", false), separator, item("Close")}, {"Open", "-", "Close"}},
        {{item("Open"), separator, item("Hidden", false)}, {"Open"}},
        {{separator, item("Hidden", false), separator}, {}},
        {{}, {}},
    };
    QMenu menu;
    // The order matters a little: the fourth case expects an empty menu straight after "Open" was
    // drawn, so it also shows that a render with nothing to draw clears the menu.
    for (const auto& [items, drawn] : cases) {
        renderMenu(menu, items);
        EXPECT_EQ(describe(menu), drawn);
    }
}

TEST(MenuItemsTests, ItemsCarryStateShortcutAndActionAndARenderReplacesTheLastOne) {
    int opened = 0;
    MenuItem open = item("Open");
    open.shortcut = QKeySequence("Ctrl+Shift+O");
    open.action = [&] { ++opened; };
    open.help = "Opens a file of the project.";
    MenuItem wrap = item("Wrap Lines");
    wrap.checkable = true;
    wrap.checked = true;
    wrap.enabled = false;
    MenuItem recent = item("Open Recent");
    recent.submenu = {item("a.txt"), MenuItem::makeSeparator(), item("b.txt"), item("gone.txt", false)};

    QMenu menu;
    renderMenu(menu, {open, wrap, recent});
    EXPECT_EQ(describe(menu), (std::vector<std::string>{"Open", "Wrap Lines", "Open Recent>", "  a.txt", "  -", "  b.txt"}));
    // None of the three items is hidden, so the positions here match those in the list given to
    // renderMenu.
    auto actions = menu.actions();
    EXPECT_EQ(actions[0]->shortcut(), QKeySequence("Ctrl+Shift+O"));
    EXPECT_TRUE(actions[0]->isEnabled());
    EXPECT_FALSE(actions[0]->isCheckable());
    EXPECT_TRUE(actions[1]->isCheckable());
    EXPECT_TRUE(actions[1]->isChecked());
    EXPECT_FALSE(actions[1]->isEnabled());
    // The help is the item's tooltip and status tip, and the menu shows tooltips.
    EXPECT_EQ(actions[0]->toolTip(), "Opens a file of the project.");
    EXPECT_EQ(actions[0]->statusTip(), "Opens a file of the project.");
    EXPECT_TRUE(actions[1]->statusTip().isEmpty());
    EXPECT_TRUE(menu.toolTipsVisible());
    actions[0]->trigger();
    EXPECT_EQ(opened, 1);

    // Rendering again replaces the items and the submenus the last render made.
    QPointer<QMenu> oldSubmenu = actions[2]->menu();
    renderMenu(menu, {item("Close")});
    EXPECT_EQ(describe(menu), std::vector<std::string>{"Close"});
    // A QPointer turns null when its object is destroyed. No event loop has turned since the
    // render, so the old submenu has to be deleted within renderMenu itself; a deleteLater would
    // still be pending here.
    EXPECT_TRUE(oldSubmenu.isNull());
}

}  // namespace
}  // namespace kestrow
