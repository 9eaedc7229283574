/*
 * Lends a padded place to a terminal view that it does not own. A view comes in through adopt,
 * gets its callbacks and input state through setHooks, and loses them in release when another view
 * replaces it or the container goes.
 */
#include "KestrowUI/Window/TerminalContainer.h"

#include "KestrowUI/Terminal/KestrowTerminalView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrow {

TerminalContainer::TerminalContainer(QWidget* parent) : QWidget(parent) {
    setObjectName("terminalContainer");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
}

// Must happen before QWidget's destructor, which deletes the children still parented here.
TerminalContainer::~TerminalContainer() { adopt(nullptr); }

void TerminalContainer::release(QWidget* view) {
    if (auto* terminal = dynamic_cast<KestrowTerminalView*>(view)) {
        terminal->openLink = nullptr;
        terminal->refuseDrop = nullptr;
        terminal->machine.reset();
        if (terminal->refusesInput()) {
            terminal->setRefusesInput(false);
        }
    }
}

void TerminalContainer::adopt(QWidget* view) {
    if (view == view_) {
        return;
    }
    // The pointer is null if the view was destroyed meanwhile, and the parent differs if something
    // else has taken it; its hooks and parent are then left alone.
    if (view_ && view_->parent() == this) {
        release(view_);
        layout()->removeWidget(view_);
        view_->hide();
        view_->setParent(nullptr);  // back to the registry, which still owns it
    }
    view_ = view;
    if (view_) {
        // Adding it to the layout makes this container the parent; the show is needed because a
        // view let go was hidden.
        layout()->addWidget(view_);
        view_->show();
    }
    update();
}

// Hooks are not stored: without a terminal view parented here they are dropped, so adopt has to
// come first and setHooks again after each change of view.
void TerminalContainer::setHooks(Hooks hooks) {
    auto* terminal = dynamic_cast<KestrowTerminalView*>(view_.data());
    if (!terminal || terminal->parent() != this) {
        return;
    }
    // Callbacks are replaced each time, as std::function values cannot be compared; the machine
    // and input state are written only on a change.
    terminal->openLink = std::move(hooks.openLink);
    terminal->refuseDrop = std::move(hooks.refuseDrop);
    if (terminal->machine != hooks.machine) {
        terminal->machine = hooks.machine;
    }
    if (terminal->refusesInput() != hooks.refusesInput) {
        terminal->setRefusesInput(hooks.refusesInput);
        terminal->update();
    }
}

bool TerminalContainer::focusTerminal(Qt::FocusReason reason) {
    if (!view_) {
        return false;
    }
    if (!view_->hasFocus()) {
        view_->setFocus(reason);
    }
    return true;
}

void TerminalContainer::setMarginColour(const QColor& colour) {
    if (colour != margin_) {
        margin_ = colour;
        update();
    }
}

void TerminalContainer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The margin takes the terminal's own background, so the box reads as part of it.
    const QColor margin = view_ && margin_.isValid() ? margin_ : palette().color(QPalette::Base);
    painter.fillRect(rect(), margin);
}

void TerminalContainer::mousePressEvent(QMouseEvent* event) {
    // A click in the margin around the terminal puts the keyboard in it as a click on it does.
    if (focusTerminal(Qt::MouseFocusReason)) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

}  // namespace kestrow
