#pragma once

#include "KestrowBase/Time.h"
#include "KestrowCore/Remote/MirrorSession.h"
#include "KestrowCore/Remote/RemoteWatchRecordParser.h"
#include "KestrowCore/Remote/RemoteWatchTables.h"
#include "KestrowCore/Remote/WatchChannelScript.h"

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace kestrow {

// How a machine's mirror drives its watch channel: the script's parameters from the mirror's
// view of the connection, how often it lists in full, the parser of its output, and whether
// agents are live there, which decides the tick. Pure.
namespace WatchChannel {

// The mirror's inputs for choosing the tick.
struct Pace {
    Duration fast = std::chrono::seconds(2);
    Duration slow = std::chrono::seconds(10);
    // Ticks in a row without live agents that end the agents' claim on the fast tick.
    int calmTicks = 3;
    bool hostsSessions = false;
    bool agentsLive = true;
    // The machine's file watcher wants a fast tick.
    bool watchesFiles = false;
    int quietTicks = 0;

    Duration wanted() const { return hostsSessions || agentsLive || watchesFiles ? fast : slow; }
    // After a tick whose process sections all answered.
    void noteTick(bool live);
    bool operator==(const Pace&) const = default;
};

// Why no channel can be started; what() is the message.
class Refusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // "<name> is not a system the watch channel reads".
    static Refusal unsupportedSystem(const std::string& name);
    // "<root> is the root of no agent the watch channel reads".
    static Refusal unknownProvider(const std::string& root);
    // The script's own refusal, worded as it is.
    static Refusal script(const WatchChannelScript::Refusal& refusal);
};

// Ticks between full listings: about every 30 s, kept within 5 and 15; 5 below a second.
int fullListingEvery(Duration interval);
// Throws Refusal for a system the channel does not read, or a root of neither Claude Code nor Codex.
WatchChannelScript::Parameters parameters(const MirrorSession& session, Duration interval, std::uint64_t listsSince);
// A parser that has already read the script's start mark, as the channel's output begins after it.
RemoteWatchRecordParser parser(const WatchChannelScript& script);
// "/" and the path's components without empty ones, "." and "..".
std::string canonical(const std::string& path);
std::set<std::string> codexLockFolders(const std::optional<MirrorSession>& session);
// Any agent but an idle Codex app server (one holding no thread lock) is live.
bool agentsAreLive(const RemoteWatchTables& tables, const std::set<std::string>& codexLocks);

}  // namespace WatchChannel

}  // namespace kestrow
