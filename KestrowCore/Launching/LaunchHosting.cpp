/*
 * Hands the launcher's hosting calls to the shared process manager, arguments and answers
 * unchanged. It takes no lock and catches nothing, so blocking, thread rules and errors are those
 * of the manager, which must not be null because each method dereferences it untested.
 */
#include "KestrowCore/Launching/LaunchHosting.h"

#include "KestrowCore/Hosting/ProcessManager.h"

namespace kestrow {

std::optional<HookDelivery> ProcessManagerHosting::hookDelivery() const {
    return processes_->hookDelivery();
}

std::optional<StatusLineRelay> ProcessManagerHosting::statusLineRelay(const ExecutionID& execution) const {
    return processes_->statusLineRelay(execution);
}

std::filesystem::path ProcessManagerHosting::statusLineReport(const ExecutionID& execution) const {
    return processes_->statusLineReport(execution);
}

// The answer has three states. None means no hosting link, while false is a real answer from a
// linked machine, so a caller that asks "is it connected" must test the optional and not the bool
// inside.
std::optional<bool> ProcessManagerHosting::holdsSessionsInTmux(const MachineID& machine) {
    return processes_->holdsSessionsInTmux(machine);
}

Execution ProcessManagerHosting::launch(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                                        const std::optional<SessionKey>& session) {
    return processes_->launch(spec, provider, execution, session);
}

Execution ProcessManagerHosting::launchRemote(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                                              const std::optional<SessionKey>& session, const MachineID& machine,
                                              ExecutionRole role) {
    return processes_->launchRemote(spec, provider, execution, session, machine, role);
}

std::unordered_map<ProcessRef, ExecutionID> ProcessManagerHosting::liveProcesses() const {
    return processes_->liveProcesses();
}

std::unordered_map<ProcessRef, ExecutionID> ProcessManagerHosting::liveConsoleProcesses() const {
    return processes_->liveConsoleProcesses();
}

}  // namespace kestrow
