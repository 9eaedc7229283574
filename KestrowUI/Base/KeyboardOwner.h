#pragma once

#include <Qt>

class QWidget;

namespace kestrow {

// The one owner of a window's keyboard. After a change, views do not move the keyboard
// themselves: they ask the owner of their window, which knows what is up over the window (a
// sheet, a cover such as the switcher) and which ask came last, and gives the keyboard when
// nothing stands in the way. Main thread only.
class KeyboardOwner {
public:
    virtual ~KeyboardOwner() = default;

    // `widget` wants the keyboard: given at once unless a sheet or cover it does not lie in is
    // up, then once those have gone (unless a later ask came meanwhile).
    virtual void give(QWidget* widget, Qt::FocusReason reason) = 0;
    // A cover over the window came up or went. While it is up it keeps the keyboard; when it
    // goes the window's front view takes it back.
    virtual void coverChanged(QWidget* cover, bool up) = 0;

    // The owner of the window `widget` stands in, none where that window has none.
    static KeyboardOwner* of(const QWidget* widget);
    // The object name an owner goes by among the children of the widget it owns the keyboard of.
    static constexpr const char* objectName = "keyboardOwner";
};

}  // namespace kestrow
