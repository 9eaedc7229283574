#pragma once

#include <QPointF>

class QMouseEvent;

namespace kestrow {

// Tells a session row's click from its double click, counting presses as the desktop does: a
// press within the double-click interval and distance of the last one counts on, whatever row is
// under the pointer now (a row that moved in under it meanwhile included). The first press of a
// run is the click and the second the double click; a third and later press run nothing, so a
// triple click does not go back to revealing after the double click opened. A press with Ctrl,
// Shift or Meta held runs nothing either (it belongs to the list's selection and menus), though
// it still counts; Alt counts as a plain click.
class RowClickCatcher {
public:
    enum class Action { none, click, doubleClick };

    // A left-button press or double click.
    Action take(const QMouseEvent& event);
    // The place of the last press taken in its run: 1 for a click, 2 for a double click.
    int count() const { return count_; }

private:
    int count_ = 0;
    unsigned long long lastAt_ = 0;
    QPointF lastAtPoint_;
};

}  // namespace kestrow
