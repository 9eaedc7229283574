#pragma once

#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowModel/MachineCheck.h"
#include "KestrowModel/MachineFacts.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/RemoteFileSupport.h"
#include "KestrowModel/RemoteTmuxSupport.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// Pure judgements over a connect report: whether the machine's system can be used, what its
// tmux can do for hosted sessions, and which agent programs to run there.
namespace MachineConnectReading {

// "linux", "darwin", or the name an unsupported system gave (possibly empty).
std::string systemName(const RemoteConnectReport& report);
// The process-id space the machine's own processes run in (ProcessDomainText): "darwin" for
// macOS; for Linux "linux:", the identity's machine id, ":" and the pid namespace; none for a
// Linux report without a Linux identity or a pid namespace, and for any other system.
std::optional<std::string> pidDomain(const RemoteConnectReport& report);

// The line refusing the machine (a BusyBox userland, or a system other than Linux and macOS),
// or none when its system can be used.
std::optional<MachineCheck> systemRefusal(const RemoteConnectReport& report);
// The checklist's system line: the usable system with its name, else the refusal.
MachineCheck systemLine(const RemoteConnectReport& report);

// What the machine's files allow, from its file dialect. A missing runtime folder does not make
// them read-only here: the checklist has a line of its own for it.
RemoteFileSupport fileSupport(const RemoteConnectReport& report);

// The lines after the system line: tmux, files, one per agent in the providers' order, the
// clock, the runtime folder.
std::vector<MachineCheck> checklist(const MachineFacts& facts, const RemoteConnectReport& report);

RemoteTmuxSupport tmuxSupport(const RemoteConnectReport& report);

struct ExecutablePath {
    std::string path;
    bool isOverride = false;
    bool operator==(const ExecutablePath&) const = default;
};
// A non-empty override, else the path the connect found; no entry when neither.
std::map<ProviderID, ExecutablePath> executablePaths(const RemoteConnectReport& report,
                                                     const std::map<ProviderID, std::string>& overrides);

// Whether the provider's agent there runs its sessions in its background service: only Codex
// does, when it answered the connect script's question about that service with an exit status
// of 0 (or none) and a JSON object.
bool runsInBackgroundService(const RemoteConnectReport& report, ProviderID provider);

}  // namespace MachineConnectReading

}  // namespace kestrow
