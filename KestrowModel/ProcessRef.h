#pragma once

#include "KestrowModel/MachineID.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// The process of an execution: a process id on this computer, or a machine and a process id on
// it. A local and a remote reference with the same id are different processes, and so are two
// machines' processes with the same id.
class ProcessRef {
public:
    static ProcessRef local(std::int32_t pid) { return ProcessRef(std::nullopt, pid); }
    static ProcessRef remote(MachineID machine, std::int32_t pid) { return ProcessRef(std::move(machine), pid); }

    std::int32_t pid() const { return pid_; }
    // None for a process on this computer.
    const std::optional<MachineID>& machine() const { return machine_; }
    bool isLocal() const { return !machine_.has_value(); }

    // One printable line, unique for each reference: "pid 4242" on this computer, "pid 4242 on
    // <machine>" on a machine.
    std::string description() const;

    bool operator==(const ProcessRef&) const = default;

private:
    ProcessRef(std::optional<MachineID> machine, std::int32_t pid) : machine_(std::move(machine)), pid_(pid) {}

    std::optional<MachineID> machine_;
    std::int32_t pid_;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::ProcessRef> {
    std::size_t operator()(const kestrow::ProcessRef& process) const noexcept;
};
