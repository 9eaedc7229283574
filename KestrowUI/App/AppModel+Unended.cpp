/*
 * Decides whether a session's process counts as lost: the mark gives way while the runner holds
 * the session, its server is awaited, or its execution may still run.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

bool AppModel::isProcessLost(const SessionSummary& summary) const {
    const auto mark = openSessions->lostMark(summary.key);
    if (!mark) return false;
    if (runner && runner->heldKey(summary)) return false;
    if (openSessions->awaitingServer.get().contains(summary.key)) return false;
    if (!mark->execution) return true;
    return runner && !runner->mayStillRun(*mark->execution);
}

}  // namespace kestrow
