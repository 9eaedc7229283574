#pragma once

#include <QKeySequence>

#include <optional>

class QKeyEvent;
class QWidget;

namespace kestrow {

// The Edit menu's undo and pasteboard items act on what has the keyboard, as a person expects:
// a text field or text area does its own (and keeps its own undo history), the terminal copies,
// pastes and selects its screen. Undo and Redo of anything else belong to the window's undo
// stack. Main thread only.
namespace EditCommands {

enum class Command { undo, redo, cut, copy, paste, selectAll };

// Whether the widget keeps an undo history of its own: a text field or text area.
bool undoesItself(const QWidget* widget);
// Whether the widget takes the command (none takes nothing).
bool takes(Command command, const QWidget* widget);
// Runs the command on the widget; false when the widget takes no such command.
bool perform(Command command, QWidget* widget);

// The Edit menu's key for the command, and the command whose key was pressed, if any.
QKeySequence shortcutOf(Command command);
std::optional<Command> commandOf(const QKeyEvent& key);

}  // namespace EditCommands

}  // namespace kestrow
