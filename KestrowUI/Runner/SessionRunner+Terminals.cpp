/*
 * Answers a few questions about a recorded session's terminal: how to attach to it, how to clear
 * its scrollback and whether an execution may still run.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "KestrowUI/Terminal/TerminalViewRegistry.h"

namespace kestrow {

std::optional<std::string> SessionRunner::attachCommand(const SessionKey& key) const {
    auto record = runningRecord(key);
    if (!record || record->hasEnded()) return std::nullopt;
    // For these the command comes from a table keyed by execution id, and there is none until the
    // table has an entry.
    if (isOnMachine(record->execution)) {
        const auto& commands = remoteAttachCommands.get();
        auto found = commands.find(record->execution.id);
        return found == commands.end() ? std::nullopt : std::optional(found->second);
    }
    return record->execution.host.attachCommand();
}

void SessionRunner::clearScrollback(const SessionKey& key) {
    auto record = runningRecord(key);
    if (!record || services_.terminals == nullptr) return;
    services_.terminals->clearScrollback(record->execution.id);
}

bool SessionRunner::mayStillRun(const ExecutionID& execution) const {
    // Counts even while no record names the execution.
    if (foundOnServer.contains(execution)) return true;
    for (const auto& [key, record] : running.get()) {
        if (record.execution.id == execution && !record.hasEnded()) return true;
    }
    return false;
}

}  // namespace kestrow
