#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace kestrow {

// Tells a window's files panel whether the editor or the file tree holds the keyboard. It follows
// the application's focus changes inside its window; each change reports twice, the second time
// on the next turn of the event loop, when the focus has settled. Main thread only.
class KeyboardWatch final : public QObject {
public:
    // Called with (the editor has the keyboard, the file tree has it).
    using Changed = std::function<void(bool, bool)>;

    explicit KeyboardWatch(Changed changed);

    // Starts following the window's focus; the same window again changes nothing.
    void watch(QWidget* window);
    // The window followed; none before the first watch or once it went.
    QWidget* window() const { return window_; }
    // None while no window is watched (or it went); whether the file tree has the keyboard.
    std::optional<bool> panelHasKeyboard() const;
    // None while no window is watched; whether an editor's text view has the keyboard.
    std::optional<bool> editorHasKeyboard() const;

private:
    void report();

    QPointer<QWidget> window_;
    QMetaObject::Connection observation_;
    Changed changed_;
};

}  // namespace kestrow
