// The view's input: keys, the mouse, the wheel, focus and input-method text.

#include "KestrowUI/Terminal/TerminalView.h"

#include "KestrowUI/Terminal/TerminalQtKeys.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace kestrow {

using terminalQtKeys::isApplicationShortcut;
using terminalQtKeys::keyOf;
using terminalQtKeys::modifiersOf;

namespace {

// Turns Qt's input events into key presses, mouse reports and text for the emulator, or into the
// view's own selection, scrolling and links. A key meets event() first, which decides whether the
// window's shortcuts may have it; keyPressEvent then tries copy, paste, window commands and paging
// before handleKey sends it on. The mouse handlers first ask whether the program tracks the mouse,
// and holding Shift keeps the mouse for the view. Press, move and release work together through
// the selection and the flags selecting_ and draggedSincePress_.
constexpr int wheelLinesPerNotch = 3;

}  // namespace

namespace {

// The action of the view's window (its menus among them) that holds the key, if any; a disabled
// one only when asked. Plain Ctrl keys stay the program's whatever holds them.
QAction* actionHolding(const QKeyEvent& event, const QWidget& view, bool orDisabled = false) {
    // Without the keypad flag, Ctrl with a keypad key also counts as plain Ctrl below.
    const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier) return nullptr;
    const std::vector<QKeySequence> pressed = terminalQtKeys::sequencesOf(event);
    // The search goes through all descendants of the window, so it finds actions inside menus as
    // well. The first match ends it.
    for (QAction* action : view.window()->findChildren<QAction*>()) {
        if (!action->isEnabled() && !orDisabled) continue;
        for (const QKeySequence& shortcut : action->shortcuts()) {
            if (std::find(pressed.begin(), pressed.end(), shortcut) != pressed.end()) return action;
        }
    }
    return nullptr;
}

bool isHeldByWindow(const QKeyEvent& event, const QWidget& view) { return actionHolding(event, view) != nullptr; }

}  // namespace

bool TerminalView::event(QEvent* event) {
    // Qt sends this before it matches shortcuts, and accepting it makes the key arrive as an
    // ordinary key press. A disabled action does not count as holding its key here, so that key is
    // accepted too and keyPressEvent decides what becomes of it.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto& key = *static_cast<QKeyEvent*>(event);
        // A key the window's commands hold goes to them; every other key is the program's.
        if (!isApplicationShortcut(key) && !isHeldByWindow(key, *this)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// QWidget::event asks this before it passes Tab on; false says that focus did not move, so the key
// continues to keyPressEvent.
bool TerminalView::focusNextPrevChild(bool) {
    return false;  // Tab is a key for the program
}

void TerminalView::keyPressEvent(QKeyEvent* event) {
    const auto modifiers = event->modifiers();
    if (modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier)) {
        // Copy and paste come before the search for actions, so a disabled action on the same key
        // cannot turn them into a beep.
        if (event->key() == Qt::Key_C) {
            copy();
            return;
        }
        if (event->key() == Qt::Key_V) {
            paste();
            return;
        }
    }
    // A command's key that Qt's matching missed (the layout reported the other of "+" and "=",
    // say) runs the command, or only beeps while it is disabled: what the window holds never
    // types into the program.
    const bool chord = modifiers.testFlag(Qt::MetaModifier) ||
                       (modifiers.testFlag(Qt::ControlModifier) && modifiers.testFlag(Qt::ShiftModifier));
    // Only chords, with Meta or with Ctrl and Shift together, look at disabled actions. A disabled
    // action on plain F5 is passed over, and F5 goes to the program.
    if (QAction* held = actionHolding(*event, *this, chord)) {
        if (held->isEnabled()) {
            held->trigger();
        } else {
            QApplication::beep();
        }
        return;
    }
    // Shift with Page Up and Page Down pages through the scrollback, as in other terminals.
    const bool paging = modifiers == Qt::ShiftModifier && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown);
    // The modifiers must be Shift exactly; with any other flag, the keypad's included, the key
    // goes to the program. So it does on the alternate screen.
    if (paging && !emulator_.isAlternateScreen()) {
        // One row less than the view, so a line of the old page stays in sight: 24 rows move by
        // 23. A view of one row still moves by 1.
        const auto page = static_cast<std::ptrdiff_t>(std::max(1, rows() - 1));
        scrollBack(event->key() == Qt::Key_PageUp ? page : -page);
        return;
    }
    handleKey(event, event->isAutoRepeat() ? TerminalKeyEventType::repeat : TerminalKeyEventType::press);
}

void TerminalView::keyReleaseEvent(QKeyEvent* event) {
    // While a key is held, Qt sends a release before each repeated press. Only the real release,
    // which is not marked as a repeat, is passed on.
    if (!event->isAutoRepeat()) {
        handleKey(event, TerminalKeyEventType::release);
    }
}

// Builds one TerminalKeyPress from either a special key or a character with its text. Presses,
// repeats and releases all come through here, so the encoding of keys is left to the emulator.
void TerminalView::handleKey(QKeyEvent* event, TerminalKeyEventType type) {
    TerminalModifiers modifiers = modifiersOf(event->modifiers());
    const bool keypad = event->modifiers().testFlag(Qt::KeypadModifier);
    const QString text = event->text();
    TerminalKeyPress press;
    press.type = type;
    if (const auto special = keyOf(event->key(), keypad)) {
        press.key = *special;
        // Shift+Tab arrives as its own key; the modifier is what the encodings look at.
        if (event->key() == Qt::Key_Backtab) {
            modifiers.shift = true;
        }
    } else {
        const int key = event->key();
        char32_t character = 0;
        // In this range Qt's key codes are the ASCII characters, with letters in upper case. The
        // key is named by its small letter whatever Shift does: Shift+A gives the key 'a', while
        // the text carries "A".
        if (key >= 0x20 && key <= 0x7e) {
            character = static_cast<char32_t>(key >= 'A' && key <= 'Z' ? key + ('a' - 'A') : key);
        } else if (!text.isEmpty() && text.at(0) >= QLatin1Char(' ')) {
            // Other keys are named by the first code point they type. Going through UCS-4 keeps a
            // character outside the BMP whole instead of taking half of a surrogate pair.
            character = static_cast<char32_t>(text.toUcs4().front());
        } else {
            // Neither a special key nor anything printable: nothing is sent, and ignoring the
            // event lets Qt offer it to the parent widget.
            event->ignore();
            return;
        }
        press.key = character;
        // Ctrl+C may arrive with the text 0x03. Such text is dropped, and the key 'c' with its
        // modifier says what was pressed.
        const bool typesControl = std::any_of(text.begin(), text.end(), [](QChar unit) { return unit < QLatin1Char(' ') || unit == QChar(0x7f); });
        press.text = typesControl ? std::string() : text.toStdString();
    }
    // Without Meta, Alt leaves what the keyboard types.
    if (modifiers.alt && !optionAsMeta_ && std::holds_alternative<char32_t>(press.key)) {
        modifiers.alt = false;
    }
    press.modifiers = modifiers;
    // A release must not pull the view out of the history. A press does, and it also shows the
    // cursor and restarts the timer, so the cursor stays lit for a full interval while typing.
    if (type != TerminalKeyEventType::release) {
        scrollToBottom();
        blinkVisible_ = true;
        if (blinkTimer_.isActive()) {
            blinkTimer_.start();
        }
    }
    emulator_.sendKey(press);
    event->accept();
}

// Returns true when the emulator got the event and the caller has to stop. Other buttons than the
// three below are left to the view even while the program tracks the mouse.
bool TerminalView::sendMouseToProgram(QMouseEvent* event, bool pressed) {
    if (emulator_.mouseTracking() == TerminalMouseTracking::none || event->modifiers().testFlag(Qt::ShiftModifier)) {
        return false;
    }
    int button = 0;
    switch (event->button()) {
    case Qt::LeftButton:
        button = 1;
        break;
    case Qt::MiddleButton:
        button = 2;
        break;
    case Qt::RightButton:
        button = 3;
        break;
    default:
        return false;
    }
    const auto [column, row] = cellAt(event->position());
    const auto modifiers = modifiersOf(event->modifiers());
    // mouseButton takes no position, so the move has to come first. Note the order: cellAt gives
    // the column first, mouseMove takes the row first.
    emulator_.mouseMove(row, column, modifiers);
    emulator_.mouseButton(button, pressed, modifiers);
    return true;
}

void TerminalView::startSelection(QMouseEvent* event, TerminalSelectionMode mode) {
    const auto point = pointAt(event->position(), mode == TerminalSelectionMode::character);
    selection_.begin(TerminalSelection::bufferPoint(emulator_, point), mode);
    // From here until the release, mouseMoveEvent extends the selection.
    selecting_ = true;
    update();
}

void TerminalView::mousePressEvent(QMouseEvent* event) {
    // Cleared before the program gets its chance at the press, so that every press starts afresh;
    // mouseReleaseEvent reads it to tell a click from a drag.
    draggedSincePress_ = false;
    if (!hasFocus()) {
        setFocus(Qt::MouseFocusReason);
    }
    if (sendMouseToProgram(event, true)) {
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        const QClipboard* clipboard = QGuiApplication::clipboard();
        // Only platforms with a primary selection, such as X11, paste here; elsewhere the middle
        // button does nothing.
        if (clipboard->supportsSelection()) {
            pasteText(clipboard->text(QClipboard::Selection).toStdString());
        }
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Qt has no triple-click event, so a press soon after and close to the last double click
    // counts as one. With an interval of 400 ms and a drag distance of 10, a press 300 ms later, 4
    // to the right and 3 down (7 in all), selects the line.
    const bool thirdClick = QDateTime::currentMSecsSinceEpoch() - lastDoubleClick_ < QApplication::doubleClickInterval() &&
                            (event->position() - lastDoubleClickPosition_).manhattanLength() < QApplication::startDragDistance();
    if (thirdClick) {
        startSelection(event, TerminalSelectionMode::line);
        return;
    }
    // Extends in the mode the selection began with, so one begun by words goes on by words.
    if (event->modifiers().testFlag(Qt::ShiftModifier) && selection_.isActive()) {
        const auto point = pointAt(event->position(), selection_.mode() == TerminalSelectionMode::character);
        selection_.extend(TerminalSelection::bufferPoint(emulator_, point));
        selecting_ = true;
        update();
        return;
    }
    startSelection(event, TerminalSelectionMode::character);
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (sendMouseToProgram(event, true)) {
        return;
    }
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Remembered for mousePressEvent, which recognises a third click by them.
    lastDoubleClick_ = QDateTime::currentMSecsSinceEpoch();
    lastDoubleClickPosition_ = event->position();
    startSelection(event, TerminalSelectionMode::word);
}

void TerminalView::mouseMoveEvent(QMouseEvent* event) {
    const bool tracking = emulator_.mouseTracking() != TerminalMouseTracking::none && !event->modifiers().testFlag(Qt::ShiftModifier);
    if (event->buttons() == Qt::NoButton) {
        if (tracking && emulator_.mouseTracking() == TerminalMouseTracking::moves) {
            const auto [column, row] = cellAt(event->position());
            emulator_.mouseMove(row, column, modifiersOf(event->modifiers()));
        }
        // Links are looked for only while Ctrl is held; without it the hovered link is cleared at
        // the next move.
        const auto hovered = event->modifiers().testFlag(Qt::ControlModifier) ? linkUnder(event->position()) : std::nullopt;
        const bool changed = hovered.has_value() != hoveredLink_.has_value() || (hovered && hoveredLink_ && hovered->firstLine != hoveredLink_->firstLine);
        hoveredLink_ = hovered;
        setCursor(hoveredLink_ ? Qt::PointingHandCursor : Qt::IBeamCursor);
        if (changed) {
            update();
        }
        return;
    }
    draggedSincePress_ = true;
    if (tracking) {
        // A program that asked for clicks alone hears nothing of the drag, yet the drag does not
        // select text either.
        if (emulator_.mouseTracking() != TerminalMouseTracking::clicks) {
            const auto [column, row] = cellAt(event->position());
            emulator_.mouseMove(row, column, modifiersOf(event->modifiers()));
        }
        return;
    }
    if (!selecting_) {
        return;
    }
    // Dragging past the top or bottom edge scrolls one line for each move event. This comes before
    // pointAt, so that the point is taken from the view as scrolled.
    if (event->position().y() < 0) {
        scrollBack(1);
    } else if (event->position().y() > height()) {
        scrollBack(-1);
    }
    const auto point = pointAt(event->position(), selection_.mode() == TerminalSelectionMode::character);
    selection_.extend(TerminalSelection::bufferPoint(emulator_, point));
    update();
}

void TerminalView::mouseReleaseEvent(QMouseEvent* event) {
    if (sendMouseToProgram(event, false) || event->button() != Qt::LeftButton) {
        return;
    }
    selecting_ = false;
    // A link opens on release, and only if the mouse did not move with the button down, so a drag
    // with Ctrl just selects.
    if (!draggedSincePress_ && event->modifiers().testFlag(Qt::ControlModifier)) {
        if (const auto link = linkUnder(event->position())) {
            requestLink(*link);
        }
    }
    // An empty selection stays as the place that Shift with a click extends from.
    if (QClipboard* clipboard = QGuiApplication::clipboard(); hasSelection() && clipboard->supportsSelection()) {
        // This is the clipboard that a middle click pastes from; the ordinary one changes only
        // through copy().
        clipboard->setText(QString::fromStdString(selectedText()), QClipboard::Selection);
    }
    update();
}

void TerminalView::wheelEvent(QWheelEvent* event) {
    const bool toProgram = emulator_.mouseTracking() != TerminalMouseTracking::none && !event->modifiers().testFlag(Qt::ShiftModifier);
    const QPoint pixels = event->pixelDelta();
    // Qt counts in eighths of a degree, and 120 is one notch of a common wheel. Finer devices send
    // fractions of it.
    const qreal notches = event->angleDelta().y() / 120.0;
    if (toProgram) {
        wheelRemainder_ += notches;
        const auto [column, row] = cellAt(event->position());
        const auto modifiers = modifiersOf(event->modifiers());
        emulator_.mouseMove(row, column, modifiers);
        // Whole notches become button 4 (up) or 5 (down), and the rest waits for the next event:
        // two events of 60 add up to 0.5 and then 1, which sends one report.
        while (std::abs(wheelRemainder_) >= 1) {
            emulator_.mouseButton(wheelRemainder_ > 0 ? 4 : 5, true, modifiers);
            wheelRemainder_ -= wheelRemainder_ > 0 ? 1 : -1;
        }
        event->accept();
        return;
    }
    if (emulator_.isAlternateScreen()) {
        event->ignore();  // a full-screen program has no scrollback of ours
        return;
    }
    // Pixels are used when the device gives them, otherwise notches. An angle of 60 is 1.5 lines:
    // one is scrolled and 0.5 is kept. Truncating toward zero treats both directions alike, so
    // -1.5 scrolls -1 and keeps -0.5.
    wheelRemainder_ += pixels.isNull() ? notches * wheelLinesPerNotch : pixels.y() / cellSize_.height();
    const auto lines = static_cast<std::ptrdiff_t>(std::trunc(wheelRemainder_));
    wheelRemainder_ -= static_cast<qreal>(lines);
    if (lines != 0) {
        scrollBack(lines);
    }
    event->accept();
}

void TerminalView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    emulator_.focusChanged(true);
    updateCursorBlink();
    // The cursor looks different with and without focus, so it has to be painted again.
    update();
}

void TerminalView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    emulator_.focusChanged(false);
    hoveredLink_.reset();
    updateCursorBlink();
    update();
}

void TerminalView::inputMethodEvent(QInputMethodEvent* event) {
    // Only text that the input method has committed is sent.
    if (!event->commitString().isEmpty()) {
        scrollToBottom();
        emulator_.sendText(event->commitString().toStdString());
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        // Input methods use this rectangle to place their window of candidates beside the cursor.
        return cursorRect().toRect();
    case Qt::ImFont:
        return font_;
    default:
        return QWidget::inputMethodQuery(query);
    }
}

std::optional<TerminalLinkHit> TerminalView::linkUnder(QPointF position) const {
    const auto point = pointAt(position, false);
    return emulator_.linkAt(point.line, point.column);
}

void TerminalView::requestLink(const TerminalLinkHit& link) {
    // The lock keeps the delegate alive during the call; once it is gone, the default opening
    // takes over.
    if (const auto delegate = delegate_.lock()) {
        delegate->requestOpenLink(*this, link.link, link.parameters);
    } else {
        openLinkByDefault(link.link);
    }
}

}  // namespace kestrow
