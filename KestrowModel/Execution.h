#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/ExecutionHost.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/ExecutionRole.h"
#include "KestrowModel/ExitStatus.h"
#include "KestrowModel/ProcessRef.h"
#include "KestrowModel/ProviderID.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// One running or ended program of the application: an agent, a shell or the console agent, on
// this computer or on a machine, or a view of a pane the application did not start. A value:
// owners replace the stored execution with a copy made by ended() or withPID(), never change it
// in place.
struct Execution {
    ExecutionID id;
    // A shell or console carries the provider it was launched with.
    ProviderID provider;
    // The folder the program was started in (a folder path, ending with a separator).
    std::filesystem::path workingDirectory;
    // When the launch or view began; for a launch in tmux, the moment recorded in the session.
    Date startedAt;
    // True only for a view of a pane in the person's own tmux: a program the application did
    // not start.
    bool isView = false;
    // None while a program on a machine has not reported its process id.
    std::optional<ProcessRef> process = std::nullopt;
    // None while the program runs; set once, when its end is recorded.
    std::optional<ExitStatus> exitStatus = std::nullopt;
    ExecutionHost host;
    ExecutionRole role = ExecutionRole::agent;
    // The name under which the agent is reachable from the Claude app, when its launch asked for one.
    std::optional<std::string> remoteControlName = std::nullopt;
    // The entry of the conversation that this Remote Control launch rejoins, as its launch gave it.
    std::optional<std::string> rejoinedEntry = std::nullopt;
    // False only for an execution restored after a restart whose session had a Remote Control
    // name but no record of a rejoined entry.
    bool rejoinedEntryKnown = true;

    bool isLive() const { return !exitStatus.has_value(); }

    Execution ended(ExitStatus status) const;
    Execution withPID(std::optional<ProcessRef> pid) const;

    bool operator==(const Execution&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::Execution> {
    std::size_t operator()(const kestrow::Execution& execution) const noexcept;
};
