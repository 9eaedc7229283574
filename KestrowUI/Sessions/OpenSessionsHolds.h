#pragma once

#include "KestrowUI/Sessions/OpenSessions.h"

#include <QObject>

#include <memory>

class QApplication;

namespace kestrow {

// Keeps the open sessions' order still while any menu of the application is open, and drops
// every pointer hold when the application stops being active. Follows the whole application
// through an event filter on menus being shown and hidden. Main thread only; made once at
// start-up.
//
// The count of open menus is checked against the menus actually visible whenever one hides:
// a hide that never arrives (a menu destroyed while open) cannot leave the list frozen.
class OpenSessionsHolds : public QObject {
public:
    OpenSessionsHolds(std::shared_ptr<OpenSessions> list, QApplication& application);
    ~OpenSessionsHolds() override;

    int menus() const { return menus_; }

    // What the filter does on each event, callable without one.
    void menuShown();
    void menuHidden(bool anyMenuStillVisible);
    void applicationActive(bool active);

    static bool anyMenuVisible();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<OpenSessions> list_;
    int menus_ = 0;
};

}  // namespace kestrow
