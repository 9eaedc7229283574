#include "KestrowUI/App/AppModel.h"

namespace kestrow {

std::optional<RemoteSessionWording::Overlay> AppModel::remoteOverlay(const SessionSummary& summary,
                                                                     std::optional<Date>) const {
    // A session the runner holds is decided by its execution alone; one on this computer is
    // always within reach. The words for another computer's sessions come with the machines.
    if (runner) {
        if (const auto held = runner->heldKey(summary); held && runner->runningRecord(*held)) return std::nullopt;
    }
    if (summary.machine() || !openSessions->isAwaitingServer(summary.key)) return std::nullopt;
    return RemoteSessionWording::unreadThisComputer(runner ? runner->hostedShortfall.get() : std::nullopt);
}

}  // namespace kestrow
