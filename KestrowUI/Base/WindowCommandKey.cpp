/*
 * Sorts one key event into window command or text key by its exact modifiers, except navigation
 * keys.
 */
#include "KestrowUI/Base/WindowCommandKey.h"

#include <QKeyEvent>

namespace kestrow {

bool isWindowCommandKey(const QKeyEvent& key) {
    // Masking drops flags such as the keypad one, which would make the exact comparisons below
    // fail; Meta stays, so adding it disqualifies a key.
    const auto modifiers = key.modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    const bool command = modifiers == (Qt::ControlModifier | Qt::ShiftModifier) ||
                         modifiers == (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    switch (key.key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return false;
    default:
        return command;
    }
}

}  // namespace kestrow
