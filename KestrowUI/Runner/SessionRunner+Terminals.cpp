#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowUI/Terminal/TerminalViewRegistry.h"

namespace kestrow {

std::optional<std::string> SessionRunner::attachCommand(const SessionKey& key) const {
    auto record = runningRecord(key);
    if (!record || record->hasEnded()) return std::nullopt;
    // A machine's command comes from its link, which records none yet.
    if (record->execution.host.machine()) return std::nullopt;
    return record->execution.host.attachCommand();
}

void SessionRunner::clearScrollback(const SessionKey& key) {
    auto record = runningRecord(key);
    if (!record || services_.terminals == nullptr) return;
    services_.terminals->clearScrollback(record->execution.id);
}

bool SessionRunner::mayStillRun(const ExecutionID& execution) const {
    if (foundOnServer.contains(execution)) return true;
    for (const auto& [key, record] : running.get()) {
        if (record.execution.id == execution && !record.hasEnded()) return true;
    }
    return false;
}

}  // namespace kestrow
