/*
 * Makes changed copies of an execution and hashes one for unordered containers. The copies start
 * from the whole object, so a field added later is carried along without a change here. The hash
 * folds the fields in one after another in a fixed order, and may use only what operator==
 * compares, so that equal executions hash alike.
 */
#include "KestrowModel/Execution.h"

#include "KestrowBase/Hash.h"

namespace kestrow {

Execution Execution::ended(ExitStatus status) const {
    Execution copy = *this;
    copy.exitStatus = status;
    return copy;
}

// Passing none clears a process id that was known; the exit status is left as it was.
Execution Execution::withPID(std::optional<ProcessRef> pid) const {
    Execution copy = *this;
    copy.process = std::move(pid);
    return copy;
}

}  // namespace kestrow

std::size_t std::hash<kestrow::Execution>::operator()(const kestrow::Execution& execution) const noexcept {
    using kestrow::detail::combineHash;
    std::size_t seed = std::hash<kestrow::ExecutionID>{}(execution.id);
    seed = combineHash(seed, static_cast<std::size_t>(execution.provider));
    seed = combineHash(seed, std::hash<std::string>{}(execution.workingDirectory.native()));
    seed = combineHash(seed, std::hash<kestrow::Date::rep>{}(execution.startedAt.time_since_epoch().count()));
    seed = combineHash(seed, execution.isView ? 1 : 0);
    // An absent process or exit status adds 0, so the optional is never dereferenced while empty.
    seed = combineHash(seed, execution.process ? std::hash<kestrow::ProcessRef>{}(*execution.process) : 0);
    seed = combineHash(seed, execution.exitStatus ? std::hash<kestrow::ExitStatus>{}(*execution.exitStatus) : 0);
    seed = combineHash(seed, std::hash<kestrow::ExecutionHost>{}(execution.host));
    seed = combineHash(seed, static_cast<std::size_t>(execution.role));
    seed = combineHash(seed, std::hash<std::string>{}(execution.remoteControlName.value_or("")));
    seed = combineHash(seed, std::hash<std::string>{}(execution.rejoinedEntry.value_or("")));
    return combineHash(seed, execution.rejoinedEntryKnown ? 1 : 0);
}
