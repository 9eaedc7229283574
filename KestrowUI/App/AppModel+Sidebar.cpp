#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Machines/MachinesModel.h"

#include <algorithm>

namespace kestrow {

bool AppModel::isInFront(const SessionSummary& summary) const {
    const auto& front = openSession();
    if (!front) return false;
    if (front->key == summary.key) return true;
    if (front->conversationID && summary.conversationID) {
        return front->conversationID == summary.conversationID && front->machine() == summary.machine();
    }
    if (!runner) return false;
    auto running = runner->runningKey(*front);
    return running && runner->runningKey(summary) == running;
}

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
