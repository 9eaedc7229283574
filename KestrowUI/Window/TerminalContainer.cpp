#include "KestrowUI/Window/TerminalContainer.h"

#include <QVBoxLayout>

namespace kestrow {

TerminalContainer::TerminalContainer(QWidget* parent) : QWidget(parent) {
    setObjectName("terminalContainer");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

TerminalContainer::~TerminalContainer() { adopt(nullptr); }

void TerminalContainer::adopt(QWidget* view) {
    if (view == view_) {
        return;
    }
    if (view_ && view_->parent() == this) {
        layout()->removeWidget(view_);
        view_->hide();
        view_->setParent(nullptr);  // back to the registry, which still owns it
    }
    view_ = view;
    if (view_) {
        layout()->addWidget(view_);
        view_->show();
    }
}

}  // namespace kestrow
