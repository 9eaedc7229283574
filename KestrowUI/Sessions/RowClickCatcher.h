#pragma once

#include <QPointF>

#include <string>

class QMouseEvent;

namespace kestrow {

// Tells a session row's click from its double click, counting presses as the desktop does: a
// press within the double-click interval and distance of the last one on the same row counts
// on. The first press of a run is the click and the second the double click; a third and later
// press run nothing, so a triple click does not go back to the session it just opened. A press
// with Ctrl, Shift or Meta held runs nothing either (it belongs to the list's selection and
// menus), though it still counts; Alt counts as a plain click.
class RowClickCatcher {
public:
    enum class Action { none, click, doubleClick };

    // A left-button press or double click on the row `target` (any text naming the row).
    Action take(const QMouseEvent& event, const std::string& target);

private:
    int count_ = 0;
    unsigned long long lastAt_ = 0;
    QPointF lastAtPoint_;
    std::string lastTarget_;
};

}  // namespace kestrow
