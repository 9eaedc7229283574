/*
 * Translates Qt key codes and modifiers into the terminal's own, and sorts out which presses are
 * shortcuts. The functions keep no state and don't call one another. A key without a named
 * counterpart gives nullopt from keyOf, which leaves its text to the caller.
 */
#include "KestrowUI/Terminal/TerminalQtKeys.h"

namespace kestrow::terminalQtKeys {

std::optional<TerminalNamedKey> keyOf(int key, bool keypad) {
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) {
            // Relies on keypad0 to keypad9 being consecutive in TerminalNamedKey, as Qt's digit
            // codes are: Key_5 lies 5 above Key_0 and gives keypad0 + 5.
            return static_cast<TerminalNamedKey>(static_cast<int>(TerminalNamedKey::keypad0) + (key - Qt::Key_0));
        }
        switch (key) {
        case Qt::Key_Asterisk:
            return TerminalNamedKey::keypadMultiply;
        case Qt::Key_Plus:
            return TerminalNamedKey::keypadPlus;
        case Qt::Key_Comma:
            return TerminalNamedKey::keypadComma;
        case Qt::Key_Minus:
            return TerminalNamedKey::keypadMinus;
        case Qt::Key_Period:
            return TerminalNamedKey::keypadPeriod;
        case Qt::Key_Slash:
            return TerminalNamedKey::keypadDivide;
        case Qt::Key_Equal:
            return TerminalNamedKey::keypadEqual;
        default:
            // Other keypad keys go on to the common table, so an arrow pressed on the keypad is
            // the same key as the separate arrow.
            break;
        }
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35) {
        // Function keys count from 1: Key_F5 gives 4 + 1 = 5.
        return functionKey(key - Qt::Key_F1 + 1);
    }
    switch (key) {
    case Qt::Key_Return:
        return TerminalNamedKey::enter;
    case Qt::Key_Enter:
        // Qt has a code of its own for the keypad's Enter, so it is told from Return whatever
        // `keypad` says.
        return TerminalNamedKey::keypadEnter;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Key_Backtab. It is the same key here, and Shift reaches the terminal
    // through modifiersOf.
    case Qt::Key_Backtab:
        return TerminalNamedKey::tab;
    case Qt::Key_Backspace:
        return TerminalNamedKey::backspace;
    case Qt::Key_Escape:
        return TerminalNamedKey::escape;
    case Qt::Key_Up:
        return TerminalNamedKey::up;
    case Qt::Key_Down:
        return TerminalNamedKey::down;
    case Qt::Key_Left:
        return TerminalNamedKey::left;
    case Qt::Key_Right:
        return TerminalNamedKey::right;
    case Qt::Key_Insert:
        return TerminalNamedKey::insert;
    case Qt::Key_Delete:
        return TerminalNamedKey::deleteKey;
    case Qt::Key_Home:
        return TerminalNamedKey::home;
    case Qt::Key_End:
        return TerminalNamedKey::end;
    case Qt::Key_PageUp:
        return TerminalNamedKey::pageUp;
    case Qt::Key_PageDown:
        return TerminalNamedKey::pageDown;
    default:
        return std::nullopt;
    }
}

TerminalModifiers modifiersOf(Qt::KeyboardModifiers modifiers) {
    return {.shift = modifiers.testFlag(Qt::ShiftModifier),
            .alt = modifiers.testFlag(Qt::AltModifier),
            .control = modifiers.testFlag(Qt::ControlModifier),
            .super = modifiers.testFlag(Qt::MetaModifier)};
}

bool isApplicationShortcut(const QKeyEvent& event) {
    const auto modifiers = event.modifiers();
    const int key = event.key();
    // Alt or Meta held as well doesn't matter here, whereas the digit test below refuses Control:
    // on Windows AltGr can arrive as Ctrl+Alt, and those presses stay with the terminal.
    if (modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier) && key >= Qt::Key_A && key <= Qt::Key_Z) {
        return true;
    }
    return modifiers.testFlag(Qt::AltModifier) && !modifiers.testFlag(Qt::ControlModifier) && key >= Qt::Key_0 && key <= Qt::Key_9;
}

std::vector<QKeySequence> sequencesOf(const QKeyEvent& event) {
    // With the keypad flag left in, a press on the keypad would not equal a sequence written
    // without it.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    std::vector<QKeySequence> sequences{QKeySequence(QKeyCombination(modifiers, Qt::Key(event.key())))};
    if (!modifiers.testFlag(Qt::ShiftModifier)) return sequences;
    // Plus and Equal appear in both directions, so Shift with either code also stands for the
    // other.
    static const std::vector<std::pair<int, int>> shifted{
        {Qt::Key_BraceLeft, Qt::Key_BracketLeft}, {Qt::Key_BraceRight, Qt::Key_BracketRight},
        {Qt::Key_Bar, Qt::Key_Backslash},         {Qt::Key_Greater, Qt::Key_Period},
        {Qt::Key_Less, Qt::Key_Comma},            {Qt::Key_Underscore, Qt::Key_Minus},
        {Qt::Key_Equal, Qt::Key_Plus},            {Qt::Key_Plus, Qt::Key_Equal},
    };
    // The pressed codes in the table are all different, so at most one sequence is added, after
    // the one as pressed.
    for (const auto& [pressed, unshifted] : shifted) {
        if (event.key() == pressed) sequences.emplace_back(QKeyCombination(modifiers, Qt::Key(unshifted)));
    }
    return sequences;
}

}  // namespace kestrow::terminalQtKeys
