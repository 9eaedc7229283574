#include "KestrowUI/App/AppModel.h"

#include <algorithm>
#include <cmath>

namespace kestrow {

bool AppModel::isProcessLost(const SessionSummary& summary) const {
    const auto mark = openSessions->lostMark(summary.key);
    if (!mark) return false;
    if (runner && runner->heldKey(summary)) return false;
    if (openSessions->awaitingServer.get().contains(summary.key)) return false;
    if (!mark->execution) return true;
    return runner && !runner->mayStillRun(*mark->execution);
}

void AppModel::setShellFraction(double fraction) {
    const double kept = std::clamp(fraction, narrowestShellFraction, widestShellFraction);
    if (std::abs(kept - shellFraction.get()) <= 0.001) return;
    shellFraction.set(kept);
    saveWindowState();
}

}  // namespace kestrow
