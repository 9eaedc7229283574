#include "KestrowUI/Base/PressableRow.h"

#include <QMouseEvent>

namespace kestrow {

PressableRow::PressableRow(std::function<void(bool)> clicked, QWidget* parent) : QFrame(parent), clicked_(std::move(clicked)) {}

void PressableRow::press(bool first) {
    if (!clicked_) return;
    auto clicked = clicked_;  // the click may rebuild the rows and delete this one
    clicked(first);
}

void PressableRow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && clicked_) {
        press(!event->modifiers().testFlag(Qt::AltModifier));
        return;
    }
    QFrame::mousePressEvent(event);
}

}  // namespace kestrow
