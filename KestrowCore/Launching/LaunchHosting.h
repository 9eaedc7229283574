#pragma once

#include "KestrowModel/Execution.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/ExecutionRole.h"
#include "KestrowModel/HookDelivery.h"
#include "KestrowModel/LaunchSpec.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProcessRef.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/SessionKey.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <unordered_map>

namespace kestrow {

class ProcessManager;

// What the session launcher needs of the hosts that run its programs: the process manager on this
// computer and the remote hosting of the machines. Every member may be called from any thread;
// the launches block until the program runs and throw the hosts' own errors.
class LaunchHosting {
public:
    virtual ~LaunchHosting() = default;

    // The hook delivery of launches on this computer; none without a hook helper.
    virtual std::optional<HookDelivery> hookDelivery() const = 0;
    // The status-line relay of the execution; none without a status-line helper.
    virtual std::optional<StatusLineRelay> statusLineRelay(const ExecutionID& execution) const = 0;
    // "statusline.json" in the execution's launch folder; touches no file.
    virtual std::filesystem::path statusLineReport(const ExecutionID& execution) const = 0;

    // Whether the application holds its sessions on the machine in its own tmux (true) or by
    // their own ssh connections (false); none while it has no hosting link to the machine.
    virtual std::optional<bool> holdsSessionsInTmux(const MachineID& machine) = 0;

    virtual Execution launch(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                             const std::optional<SessionKey>& session) = 0;
    virtual Execution launchRemote(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                                   const std::optional<SessionKey>& session, const MachineID& machine,
                                   ExecutionRole role) = 0;

    // The processes of the live agent executions, and of the live console executions.
    virtual std::unordered_map<ProcessRef, ExecutionID> liveProcesses() const = 0;
    virtual std::unordered_map<ProcessRef, ExecutionID> liveConsoleProcesses() const = 0;
};

// The launch hosting of the process manager. Until the remote hosting tells the process manager
// about a machine's hosting link, no machine is known to hold sessions: every machine answers
// none, so the launcher refuses machine launches as not connected.
class ProcessManagerHosting final : public LaunchHosting {
public:
    explicit ProcessManagerHosting(std::shared_ptr<ProcessManager> processes) : processes_(std::move(processes)) {}

    std::optional<HookDelivery> hookDelivery() const override;
    std::optional<StatusLineRelay> statusLineRelay(const ExecutionID& execution) const override;
    std::filesystem::path statusLineReport(const ExecutionID& execution) const override;
    std::optional<bool> holdsSessionsInTmux(const MachineID& machine) override;
    Execution launch(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                     const std::optional<SessionKey>& session) override;
    Execution launchRemote(const LaunchSpec& spec, ProviderID provider, const ExecutionID& execution,
                           const std::optional<SessionKey>& session, const MachineID& machine,
                           ExecutionRole role) override;
    std::unordered_map<ProcessRef, ExecutionID> liveProcesses() const override;
    std::unordered_map<ProcessRef, ExecutionID> liveConsoleProcesses() const override;

private:
    std::shared_ptr<ProcessManager> processes_;
};

}  // namespace kestrow
