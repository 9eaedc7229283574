#pragma once

#include <QFrame>

#include <functional>

class QMouseEvent;

namespace kestrow {

// A row standing alone that the mouse and accessibility's press pick: a plain click takes its
// first action, one with Alt held its second.
class PressableRow : public QFrame {
    Q_OBJECT

public:
    // `clicked(first)`: a plain click (true) or one with Alt held (false).
    PressableRow(std::function<void(bool)> clicked, QWidget* parent);

    // What a click does, for the mouse and for accessibility's press.
    void press(bool first);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void(bool)> clicked_;
};

}  // namespace kestrow
