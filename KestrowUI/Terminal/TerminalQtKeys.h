#pragma once

#include "KestrowTerminal/TerminalKeyboard.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <optional>
#include <vector>

// The table between Qt's keys and the terminal's.
namespace kestrow::terminalQtKeys {

// The key that types no text for a Qt key (keypad keys apart when `keypad`), if it is one.
std::optional<TerminalNamedKey> keyOf(int key, bool keypad);
TerminalModifiers modifiersOf(Qt::KeyboardModifiers modifiers);
// Ctrl+Shift with a letter and Alt with a digit are the application's shortcuts; every other key
// belongs to the terminal.
bool isApplicationShortcut(const QKeyEvent& event);
// The key sequences a key press can stand for: as pressed, and, for punctuation that Shift
// changes on a US layout ("{" for Shift+"["), the unshifted key with Shift.
std::vector<QKeySequence> sequencesOf(const QKeyEvent& event);

}  // namespace kestrow::terminalQtKeys
