#pragma once

#include <QFrame>

namespace kestrow {

// A horizontal line between parts of a view.
QFrame* divider(QWidget* parent, QFrame::Shadow shadow = QFrame::Sunken);

}  // namespace kestrow
