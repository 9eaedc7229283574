#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Machines/MachinesModel.h"

#include <algorithm>

namespace kestrow {

void AppModel::toggleSidebar() {
    restore_->sidebarVisibleTouched.set(true);
    sidebarVisible.set(!sidebarVisible.get());
    saveWindowState();
}

void AppModel::windowVisibilityChanged(bool visible) {
    if (visible == isWindowVisible) {
        return;
    }
    isWindowVisible = visible;
    if (visible && openSession() && runner) {
        if (auto key = runner->runningKey(*openSession())) {
            if (auto record = runner->runningRecord(*key)) runner->markRead(record->execution.id);
        }
    }
}

}  // namespace kestrow
