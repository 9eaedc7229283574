/*
 * Turns lists of MenuItem into QMenu entries and pops up menus that follow their data while open.
 * The builder's list is compared with the one last drawn, and only a difference makes renderMenu
 * empty the menu and fill it again, with addItem recursing into submenus. Drawing, comparing and
 * the test for an empty menu all go through visibleMenuItems, so they agree on which items count.
 */
#include "KestrowUI/Base/MenuItems.h"

#include "KestrowUI/Base/KeyboardLoan.h"
#include "KestrowUI/Base/ObservedRender.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QString>

#include <memory>

namespace kestrow {

namespace {

// Marks the submenus a render made, so the next render of the same menu deletes them.
constexpr const char* renderedSubmenuProperty = "kestrowRenderedSubmenu";

void deleteRenderedSubmenus(QMenu& menu) {
    for (QMenu* submenu : menu.findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (submenu->property(renderedSubmenuProperty).toBool()) {
            delete submenu;
        }
    }
}

// A short dash where a check mark would stand.
QIcon mixedIcon(const QMenu& menu) {
    QPixmap dash(16, 16);
    dash.fill(Qt::transparent);
    QPainter painter(&dash);
    painter.setPen(QPen(menu.palette().color(QPalette::Text), 2));
    painter.drawLine(4, 8, 12, 8);
    return QIcon(dash);
}

void addItem(QMenu& menu, const MenuItem& item) {
    if (item.separator) {
        menu.addSeparator();
        return;
    }
    QString title = QString::fromStdString(item.title);
    const QString help = QString::fromStdString(item.help);
    // An item with a submenu uses only its title, enabled state and children; its action,
    // shortcuts, help and check state are not read.
    if (!item.submenu.empty()) {
        QMenu* submenu = menu.addMenu(title);
        submenu->setProperty(renderedSubmenuProperty, true);
        submenu->setEnabled(item.enabled);
        renderMenu(*submenu, item.submenu);
        return;
    }
    QAction* action = menu.addAction(title);
    action->setEnabled(item.enabled);
    action->setCheckable(item.checkable);
    action->setChecked(item.checkable && item.checked);
    if (item.mixed) action->setIcon(mixedIcon(menu));
    if (item.shortcut) {
        // The main shortcut goes first, as a menu shows the first of an action's shortcuts. The
        // others count only when there is a main one.
        QList<QKeySequence> shortcuts{*item.shortcut};
        shortcuts.append(QList<QKeySequence>(item.alsoShortcuts.begin(), item.alsoShortcuts.end()));
        action->setShortcuts(shortcuts);
    }
    if (!help.isEmpty()) {
        action->setToolTip(help);
        action->setStatusTip(help);
        // A menu shows its items' tooltips only when asked to.
        menu.setToolTipsVisible(true);
    }
    if (item.action) {
        // The function is copied into the connection, so it does not depend on the item, whose
        // list the next render may replace.
        QObject::connect(action, &QAction::triggered, action, [run = item.action] { run(); });
    }
}

}  // namespace

// The pointers lead into `items`, which must outlive the result and stay unchanged. Separators
// survive only between two shown items: separator, B, separator, hidden item, separator, C,
// separator comes out as B, separator, C.
std::vector<const MenuItem*> visibleMenuItems(const std::vector<MenuItem>& items) {
    std::vector<const MenuItem*> visible;
    for (const auto& item : items) {
        if (!item.shown) {
            continue;
        }
        bool atStartOrAfterSeparator = visible.empty() || visible.back()->separator;
        if (item.separator && atStartOrAfterSeparator) {
            continue;
        }
        visible.push_back(&item);
    }
    if (!visible.empty() && visible.back()->separator) {
        visible.pop_back();
    }
    return visible;
}

void popUpMenu(QWidget& owner, const std::vector<MenuItem>& items, const QPoint& global) {
    // The builder holds its own copy of the list, as it may run after the caller's is gone.
    popUpMenu(owner, [items] { return items; }, global);
}

bool drawAlike(const std::vector<MenuItem>& one, const std::vector<MenuItem>& other) {
    const auto drawn = visibleMenuItems(one), otherDrawn = visibleMenuItems(other);
    if (drawn.size() != otherDrawn.size()) return false;
    for (std::size_t index = 0; index < drawn.size(); ++index) {
        const MenuItem& a = *drawn[index];
        const MenuItem& b = *otherDrawn[index];
        if (a.separator != b.separator) return false;
        if (a.separator) continue;
        // Submenus are compared by their visible items, so one with only hidden items equals an
        // empty one. The extra test of emptiness tells them apart, since the first is drawn as a
        // submenu and the second as a plain action.
        if (a.title != b.title || a.shortcut != b.shortcut || a.alsoShortcuts != b.alsoShortcuts || a.help != b.help ||
            a.enabled != b.enabled || a.checkable != b.checkable || a.checked != b.checked || a.mixed != b.mixed ||
            !drawAlike(a.submenu, b.submenu) || a.submenu.empty() != b.submenu.empty()) {
            return false;
        }
    }
    return true;
}

void popUpMenu(QWidget& owner, std::function<std::vector<MenuItem>()> build, const QPoint& global,
               std::function<void()> closed) {
    auto* menu = new QMenu(&owner);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Set up before the popup, so that the menu's showing starts the loan.
    lendKeyboardWhileShown(*menu, &owner);
    // What the menu shows now, so that a build that draws alike leaves the open menu as it is (its
    // highlighted item and open submenu with it).
    auto shown = std::make_shared<std::vector<MenuItem>>();
    auto* follow = new ObservedRender(menu, [menu, build = std::move(build), shown] {
        std::vector<MenuItem> items = build();
        if (drawAlike(items, *shown)) return;
        *shown = std::move(items);
        renderMenu(*menu, *shown);
        // Closing also deletes the menu. Before the popup it is not visible yet, and the check
        // after the first render deletes it instead.
        if (menu->isVisible() && visibleMenuItems(*shown).empty()) menu->close();
    });
    (void)follow;
    if (visibleMenuItems(*shown).empty()) {
        delete menu;
        return;
    }
    if (closed) {
        // Queued, so `closed` runs from the event loop after the menu has finished hiding, and not
        // at all once the owner is gone. A menu with nothing to show returns earlier and never
        // calls it.
        QObject::connect(menu, &QMenu::aboutToHide, &owner, [closed = std::move(closed)] { closed(); }, Qt::QueuedConnection);
    }
    menu->popup(global);
}

void renderMenu(QMenu& menu, const std::vector<MenuItem>& items) {
    menu.clear();
    // Clearing removes the submenus' entries but not the submenu widgets, which are children of
    // the menu and would pile up with each render.
    deleteRenderedSubmenus(menu);
    for (const MenuItem* item : visibleMenuItems(items)) {
        addItem(menu, *item);
    }
}

}  // namespace kestrow
