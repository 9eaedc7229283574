/*
 * Keeps one key sequence on exactly the menu item that should close something, across the
 * registered menu bars. The choice between the two close items is a single value for the whole
 * process: placeClose changes it and claims again in each bar, and a Keeper event filter repeats
 * the claim with the stored value when an action is added. A claim flattens the menu tree, finds
 * its items by title, clears the key from the losers and then sets it on the target.
 */
#include "KestrowUI/Windows/MenuShortcuts.h"

#include "KestrowModel/Log.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QPointer>

#include <vector>

namespace kestrow::MenuShortcuts {

namespace {

bool storedClosesFile = false;

// The pointers turn null when their bar is destroyed. placeClose skips such entries, and the next
// keepCloseShortcut removes them.
std::vector<QPointer<QWidget>>& keptMenus() {
    static std::vector<QPointer<QWidget>> menus;
    return menus;
}

// Every action of the menu, each followed at once by those of its submenu.
void collect(QWidget* menu, std::vector<QAction*>& into) {
    for (QAction* action : menu->actions()) {
        into.push_back(action);
        if (QMenu* submenu = action->menu()) {
            collect(submenu, into);
        }
    }
}

std::vector<QAction*> itemsIn(QWidget* menu) {
    std::vector<QAction*> items;
    collect(menu, items);
    return items;
}

// The text must match exactly, so an item whose text carries a mnemonic ampersand is not found.
// With duplicates, the first in depth-first order wins.
QAction* titled(const std::vector<QAction*>& items, const std::string& title) {
    const QString wanted = QString::fromStdString(title);
    for (QAction* action : items) {
        if (action->text() == wanted) return action;
    }
    return nullptr;
}

// The fallback goes one way: without a Close File item the session item gets the key, but without
// a session item the result is null even if Close File exists.
QAction* closeItem(const std::vector<QAction*>& items, bool closesFile) {
    QAction* session = titled(items, closeSessionViewTitle);
    if (!closesFile) return session;
    QAction* file = titled(items, closeFileTitle);
    return file ? file : session;
}

bool holdsClose(const QAction& action) { return action.shortcut() == closeShortcut(); }

// Reclaims whenever an action joins a kept menu bar or one of its menus; follows new submenus.
class Keeper final : public QObject {
public:
    explicit Keeper(QWidget* menuBar) : QObject(menuBar), menuBar_(menuBar) { watch(menuBar); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ActionAdded && menuBar_) {
            // The new action may bring a whole submenu, so the tree is walked again before
            // claiming. Setting shortcuts in the claim raises ActionChanged, not ActionAdded, so
            // the filter does not trigger itself.
            for (QAction* action : itemsIn(menuBar_)) {
                if (action->menu()) watch(action->menu());
            }
            claim(menuBar_, storedClosesFile, true);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void watch(QWidget* menu) {
        // The mark keeps the filter from being installed and the submenus from being walked again
        // on each added action.
        if (menu->property("kestrowCloseKept").toBool()) return;
        menu->setProperty("kestrowCloseKept", true);
        menu->installEventFilter(this);
        for (QAction* action : menu->actions()) {
            if (action->menu()) watch(action->menu());
        }
    }

    QPointer<QWidget> menuBar_;
};

}  // namespace

QKeySequence closeShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W); }
QKeySequence undoShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z); }
QKeySequence redoShortcut() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_Z); }

bool closesFile() { return storedClosesFile; }

void claim(QWidget* menu, bool closesFile, bool quietly) {
    const std::vector<QAction*> items = menu ? itemsIn(menu) : std::vector<QAction*>{};
    QAction* target = closeItem(items, closesFile);
    if (target == nullptr) {
        if (!quietly) {
            Log::ui.error("no '{}' menu item; Ctrl+Shift+W stays with the window", closeSessionViewTitle);
        }
        return;
    }
    std::vector<QAction*> losing;
    for (QAction* action : items) {
        if (action->property(windowCloseProperty).toBool()) losing.push_back(action);
    }
    // With the fallback in closeItem this can be the target itself or null; the loop below skips
    // both.
    losing.push_back(closeItem(items, !closesFile));
    // Losers are cleared before the target is set, because Qt treats a key held by two enabled
    // actions as ambiguous and triggers neither.
    for (QAction* action : losing) {
        if (action != nullptr && action != target && holdsClose(*action)) {
            action->setShortcut(QKeySequence());
        }
    }
    if (!holdsClose(*target)) {
        target->setShortcut(closeShortcut());
    }
}

void claimCloseShortcut(QWidget* menu) { claim(menu, storedClosesFile, false); }

void placeClose(bool closesFile) {
    if (closesFile == storedClosesFile) {
        return;
    }
    // Stored before the loop, so that a Keeper claiming later uses the new choice too.
    storedClosesFile = closesFile;
    for (const QPointer<QWidget>& menu : keptMenus()) {
        if (menu) claim(menu, closesFile, true);
    }
}

void keepCloseShortcut(QWidget* menuBar) {
    auto& kept = keptMenus();
    std::erase_if(kept, [](const QPointer<QWidget>& menu) { return menu.isNull(); });
    for (const QPointer<QWidget>& menu : kept) {
        if (menu == menuBar) return;
    }
    kept.emplace_back(menuBar);
    // The bar owns the Keeper as its parent and deletes it. Registering makes no claim by itself;
    // the first comes with an added action, a changed choice or claimCloseShortcut.
    new Keeper(menuBar);
}

}  // namespace kestrow::MenuShortcuts
