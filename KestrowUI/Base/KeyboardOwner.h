#pragma once

#include <Qt>

#include <cstdint>

class QWidget;

namespace kestrow {

// The one owner of a window's keyboard. After a change, views do not move the keyboard
// themselves: they ask the owner of their window, which knows what is up over the window (a
// sheet, a cover such as the switcher) and which ask came last, and gives the keyboard when
// nothing stands in the way. Main thread only.
class KeyboardOwner {
public:
    // The person's acts that say where the keyboard goes, numbered in order over the program: an
    // ask (a shortcut, a tab clicked, a session opened) and a click that moves the keyboard are
    // each one. An ask carries the act it answers, so one that can only be answered later (a shell
    // still starting, a terminal not yet attached) gives way to any act since.
    using Act = std::uint64_t;
    // Numbers a new act.
    static Act act();
    // Whether the person acted since `act`. An ask answered only later (a link's lookup, a search
    // of the project) that was overtaken opens nothing: a view that pops up where the keyboard no
    // longer goes stands in the way of what the person turned to.
    static bool isSuperseded(Act act);

    virtual ~KeyboardOwner() = default;

    // `widget` wants the keyboard for `act`: given at once unless a sheet or cover it does not
    // lie in is up, then once those have gone; never when a later act came meanwhile.
    virtual void give(QWidget* widget, Qt::FocusReason reason, Act act) = 0;
    // Something borrowed the window's keyboard (a menu, a sheet, a cover) or gave it back; told
    // through KeyboardLoan, never by the views themselves. While it is lent the window's views
    // wait; given back, it goes to what had it, unless an act since has said otherwise.
    virtual void coverChanged(QWidget* cover, bool up) = 0;

    // The owner of the window `widget` stands in (found from the main window around the view
    // that owns its keyboard too), none where that window has none.
    static KeyboardOwner* of(const QWidget* widget);
    // The object name an owner goes by among the children of the widget it owns the keyboard of.
    static constexpr const char* objectName = "keyboardOwner";
};

}  // namespace kestrow
