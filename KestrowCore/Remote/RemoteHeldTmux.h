#pragma once

#include <string>

namespace kestrow {

// The application's own tmux server on a machine, as the connect's preparation proved it usable.
struct RemoteHeldTmux {
    std::string executable{};
    // The runtime folder's "tmux.sock" and "tmux.conf".
    std::string socket{};
    std::string configuration{};
    std::string version{};
    // A command that may start the server runs under "systemd-run --user --scope", so the server
    // outlives the ssh login on machines whose logins end their processes.
    bool startsUnderSystemd = false;

    bool operator==(const RemoteHeldTmux&) const = default;
};

// A machine's kernel: decides signal numbering and how a process's start is read.
enum class RemoteSystem { linux, darwin };

}  // namespace kestrow
