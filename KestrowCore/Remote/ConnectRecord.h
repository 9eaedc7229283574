#pragma once

#include "KestrowBase/Json.h"
#include "KestrowBase/Time.h"
#include "KestrowModel/MachineFacts.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

// The stored form of what tmux offers on a machine: kind "holds", "tooOld", "unusable" or
// "missing", with the version, the path (holds), the reason (unusable) and the loss names (holds).
struct StoredTmux {
    std::string kind = "missing";
    std::optional<std::string> version{};
    std::optional<std::string> path{};
    std::optional<std::string> reason{};
    std::vector<std::string> losses{};

    StoredTmux() = default;
    explicit StoredTmux(const RemoteTmuxSupport& support);
    // Unknown kinds read as missing, unknown loss names are skipped, absent texts read as empty.
    RemoteTmuxSupport support() const;

    bool operator==(const StoredTmux&) const = default;
};

struct StoredTool {
    std::optional<std::string> path{};
    std::optional<std::string> version{};
    bool isOverride = false;
    bool runsInBackgroundService = false;

    bool operator==(const StoredTool&) const = default;
};

// What is kept about a machine from its last connect ("connect.json" in its folder): the facts
// learnt then, its identity, and its values of the two variables that move the agents' own
// folders, so the machine's facts show and its agents can be set up before it connects in this
// run. Nothing else of the login environment is kept: it may hold secrets.
//
// The file is one pretty-printed JSON object with sorted member names: "clockSkew" (seconds),
// "connectedAt" (seconds since 2001), "gitPath" (left out when none), "home", "identity",
// "rootEnvironment" (object of texts), "system", "systemName", "tmux" ({"kind","losses",
// "path","reason","version"}), "tools" (by provider raw value: {"isOverride","path",
// "runsInBackgroundService","version"}), "user", "version" (1).
struct ConnectRecord {
    std::int64_t version = 1;
    std::string identity{};
    std::string system{};
    std::string systemName{};
    std::string user{};
    std::string home{};
    StoredTmux tmux{};
    std::map<std::string, StoredTool> tools{};
    std::optional<std::string> gitPath{};
    double clockSkew = 0;
    Date connectedAt{};
    std::map<std::string, std::string> rootEnvironment{};

    // "CLAUDE_CONFIG_DIR" and "CODEX_HOME".
    static const std::set<std::string>& rootVariables();

    ConnectRecord() = default;
    ConnectRecord(const MachineFacts& facts, std::string identity, const std::map<std::string, std::string>& environment);

    // Tools under names that are no provider's are dropped.
    MachineFacts facts() const;

    Json json() const;
    // Throws json::JsonError for a missing required member or one of another type.
    static ConnectRecord fromJson(const Json& object);

    bool operator==(const ConnectRecord&) const = default;
};

}  // namespace kestrow
