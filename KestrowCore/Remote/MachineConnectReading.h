#pragma once

#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/RemoteTmuxSupport.h"

#include <map>
#include <optional>
#include <string>

namespace kestrow {

// Pure judgements over a connect report: whether the machine's system can be used, what its
// tmux can do for hosted sessions, and which agent programs to run there.
namespace MachineConnectReading {

// "linux", "darwin", or the name an unsupported system gave (possibly empty).
std::string systemName(const RemoteConnectReport& report);

// Why the system cannot be used: a BusyBox userland, or a system other than Linux and macOS.
struct SystemRefusal {
    std::string os;
    bool busybox = false;
    bool operator==(const SystemRefusal&) const = default;
};
std::optional<SystemRefusal> systemRefusal(const RemoteConnectReport& report);

RemoteTmuxSupport tmuxSupport(const RemoteConnectReport& report);

struct ExecutablePath {
    std::string path;
    bool isOverride = false;
    bool operator==(const ExecutablePath&) const = default;
};
// A non-empty override, else the path the connect found; no entry when neither.
std::map<ProviderID, ExecutablePath> executablePaths(const RemoteConnectReport& report,
                                                     const std::map<ProviderID, std::string>& overrides);

}  // namespace MachineConnectReading

}  // namespace kestrow
