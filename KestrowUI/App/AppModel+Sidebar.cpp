/*
 * Marks the open session's running execution as read when the window becomes visible, unless
 * noteShown returns false; hiding marks nothing.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Machines/MachinesModel.h"

#include <algorithm>

namespace kestrow {

void AppModel::windowVisibilityChanged(bool visible) {
    if (!frame_->noteShown(visible)) {
        return;
    }
    if (visible && openSession() && runner) {
        if (auto key = runner->runningKey(*openSession())) {
            if (auto record = runner->runningRecord(*key)) runner->markRead(record->execution.id);
        }
    }
}

}  // namespace kestrow
