/*
 * Routes the six edit commands to a given widget and maps each command to its menu key and back.
 * takes() answers whether a widget accepts a command, and perform() runs it by trying the three Qt
 * text classes first and the terminal last. Text widgets share one template, while the terminal
 * has its own switch, since it has no undo, redo or cut.
 */
#include "KestrowUI/Windows/EditCommands.h"

#include "KestrowUI/Terminal/TerminalView.h"
#include "KestrowUI/Windows/MenuShortcuts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTextDocumentFragment>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace kestrow::EditCommands {

namespace {

// QLineEdit has no text cursor, so it needs this overload; being no template, it wins over the one
// below for a QLineEdit.
QString selectedText(const QLineEdit& line) { return line.selectedText(); }
template <typename Text>
QString selectedText(const Text& text) {
    // Going through the fragment gives plain newlines, where QTextCursor::selectedText() would put
    // U+2029 between paragraphs.
    return text.textCursor().selection().toPlainText();
}

// What is selected becomes the X selection, as a selection by the mouse or the keys makes it:
// Qt's own selectAll leaves the one before, which a middle click would paste.
template <typename Text>
void offerSelection(const Text& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString selected = selectedText(text);
    // An empty text widget leaves nothing selected, and the X selection then keeps what it had.
    if (clipboard && clipboard->supportsSelection() && !selected.isEmpty()) clipboard->setText(selected, QClipboard::Selection);
}

// QLineEdit, QTextEdit and QPlainTextEdit offer the same six operations without a common base.
template <typename Text>
bool performOnText(Command command, Text& text) {
    switch (command) {
        case Command::undo: text.undo(); return true;
        case Command::redo: text.redo(); return true;
        case Command::cut: text.cut(); return true;
        case Command::copy: text.copy(); return true;
        case Command::paste: text.paste(); return true;
        case Command::selectAll:
            text.selectAll();
            offerSelection(text);
            return true;
    }
    return false;
}

// The screen can be copied and selected and takes pasted text; nothing in it is undone or cut.
bool terminalTakes(Command command) {
    // Must name the same commands that performOnTerminal() answers with true, or the menu would
    // enable an item that does nothing.
    return command == Command::copy || command == Command::paste || command == Command::selectAll;
}

bool performOnTerminal(Command command, TerminalView& terminal) {
    switch (command) {
        case Command::copy: terminal.copy(); return true;
        case Command::paste: terminal.paste(); return true;
        case Command::selectAll: terminal.selectAll(); return true;
        case Command::undo:
        case Command::redo:
        case Command::cut: return false;
    }
    return false;
}

}  // namespace

bool undoesItself(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget);
}

bool takes(Command command, const QWidget* widget) {
    if (undoesItself(widget)) return true;
    // Both casts give null for a null widget, so no focus means false.
    return dynamic_cast<const TerminalView*>(widget) && terminalTakes(command);
}

bool perform(Command command, QWidget* widget) {
    if (auto* line = qobject_cast<QLineEdit*>(widget)) return performOnText(command, *line);
    if (auto* area = qobject_cast<QTextEdit*>(widget)) return performOnText(command, *area);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return performOnText(command, *plain);
    if (auto* terminal = dynamic_cast<TerminalView*>(widget)) return performOnTerminal(command, *terminal);
    return false;
}

QKeySequence shortcutOf(Command command) {
    const auto withCtrlShift = [](Qt::Key key) { return QKeySequence(Qt::CTRL | Qt::SHIFT | key); };
    switch (command) {
        case Command::undo: return MenuShortcuts::undoShortcut();
        case Command::redo: return MenuShortcuts::redoShortcut();
        case Command::cut: return withCtrlShift(Qt::Key_X);
        case Command::copy: return withCtrlShift(Qt::Key_C);
        case Command::paste: return withCtrlShift(Qt::Key_V);
        case Command::selectAll: return withCtrlShift(Qt::Key_A);
    }
    return {};
}

std::optional<Command> commandOf(const QKeyEvent& key) {
    // Keypad keys carry an extra modifier that no shortcut here has, so it is removed before the
    // comparison. The other modifiers must match exactly: Ctrl+Shift+C is copy, Ctrl+C alone is
    // nothing.
    const QKeySequence pressed(QKeyCombination(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key())));
    for (Command command : {Command::undo, Command::redo, Command::cut, Command::copy, Command::paste, Command::selectAll}) {
        if (shortcutOf(command) == pressed) return command;
    }
    return std::nullopt;
}

}  // namespace kestrow::EditCommands
