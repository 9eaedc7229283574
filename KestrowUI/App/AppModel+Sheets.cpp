/*
 * Resolves a session's machine through the runner's running key and record, giving nullopt when
 * any link is missing.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

std::optional<MachineID> AppModel::executionMachine(const SessionSummary& summary) const {
    if (!runner) return std::nullopt;
    const auto key = runner->runningKey(summary);
    const auto record = key ? runner->runningRecord(*key) : std::nullopt;
    return record ? record->execution.host.machine() : std::nullopt;
}

}  // namespace kestrow
