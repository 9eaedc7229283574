/*
 * An event filter on the application object sees key events before the widgets do and handles them
 * in two stages. On a shortcut override it answers for the field and leaves the key to the
 * shortcuts; on a key press that still arrives it performs the matching edit command itself. Keys
 * that are not window commands, and widgets that do not undo themselves, pass through untouched.
 */
#include "KestrowUI/Windows/TextFieldKeys.h"

#include "KestrowUI/Base/WindowCommandKey.h"
#include "KestrowUI/Editor/EditorTextView.h"
#include "KestrowUI/Windows/EditCommands.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

namespace kestrow::TextFieldKeys {

namespace {

bool isReadOnly(const QWidget& widget) {
    if (const auto* line = qobject_cast<const QLineEdit*>(&widget)) return line->isReadOnly();
    if (const auto* area = qobject_cast<const QTextEdit*>(&widget)) return area->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(&widget)) return plain->isReadOnly();
    return false;
}

// These commands are withheld from a read-only field; the others still run there.
bool changesText(EditCommands::Command command) {
    using Command = EditCommands::Command;
    return command == Command::undo || command == Command::redo || command == Command::cut || command == Command::paste;
}

class Watcher final : public QObject {
public:
    explicit Watcher(QObject* parent) : QObject(parent) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
        auto* field = qobject_cast<QWidget*>(watched);
        if (!field || !EditCommands::undoesItself(field)) return false;
        const auto& key = *static_cast<QKeyEvent*>(event);
        if (!isWindowCommandKey(key)) return false;
        if (type == QEvent::ShortcutOverride) {
            event->ignore();  // the window's shortcut is tried first
            return true;
        }
        if (EditorTextView::undoStackOf(field)) return false;
        const std::optional<EditCommands::Command> command = EditCommands::commandOf(key);
        if (!command) return false;
        // In a read-only field nothing runs, yet the press is accepted below and goes no further.
        if (!(changesText(*command) && isReadOnly(*field))) EditCommands::perform(*command, field);
        event->accept();
        return true;
    }
};

// The watcher is a child of the application object, so the pointer turns null when that object
// goes and install() can work again.
QPointer<Watcher>& installed() {
    static QPointer<Watcher> watcher;
    return watcher;
}

}  // namespace

void install() {
    if (installed() || !qApp) return;
    installed() = new Watcher(qApp);
    qApp->installEventFilter(installed());
}

}  // namespace kestrow::TextFieldKeys
