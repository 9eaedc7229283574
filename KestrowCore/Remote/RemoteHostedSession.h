#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// One pane of the application's own tmux server on a machine, with the session's "KESTROW_"
// variables, as the connect script lists them: a pane line (session, pane pid, dead flag, dead
// status, dead signal, creation time, tab-separated) and the variables' lines, each value read
// back as TmuxServer::environment reads this computer's (bytes kept, one of our names met twice
// binding the session to nothing).
struct RemoteHostedSession {
    std::string session{};
    std::int32_t pid = 0;
    bool isDead = false;
    std::optional<std::int32_t> deadStatus{};
    std::optional<std::string> deadSignal{};
    std::optional<Date> createdAt{};
    std::map<std::string, std::string> metadata{};

    // None unless there are exactly two fields and the pane line has six pieces and a pid.
    static std::optional<RemoteHostedSession> fromFields(const std::vector<Bytes>& fields);
    bool operator==(const RemoteHostedSession&) const = default;
};

// A pane as the watch channel reports it.
struct RemotePane {
    std::string session{};
    std::int32_t pid = 0;
    bool isDead = false;
    std::optional<std::int32_t> deadStatus{};
    std::optional<std::string> deadSignal{};
    bool operator==(const RemotePane&) const = default;
};

}  // namespace kestrow
