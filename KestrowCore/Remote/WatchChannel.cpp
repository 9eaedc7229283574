/*
 * Turns a mirror session into the inputs of the watch script and reads the script's tables back
 * into a live-or-idle answer. parameters() makes the root paths canonical, and codexLockFolders()
 * builds lock folders by the same steps, so paths the script is given and paths agentsAreLive()
 * compares have one form. That answer is the kind Pace::noteTick() takes. Pace is the only state
 * here, and its owner keeps it from tick to tick.
 */
#include "KestrowCore/Remote/WatchChannel.h"

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Remote/RemoteProcessSnapshot.h"

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

// In seconds; a zero or negative interval is raised to this before it reaches the script.
constexpr double shortestInterval = 0.05;

RemoteWatchPattern::Kind patternKind(StoragePattern::Kind kind) {
    switch (kind) {
    case StoragePattern::Kind::appendOnly: return RemoteWatchPattern::Kind::appendOnly;
    case StoragePattern::Kind::small: return RemoteWatchPattern::Kind::small;
    case StoragePattern::Kind::whole: return RemoteWatchPattern::Kind::whole;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new kind is left out.
    return RemoteWatchPattern::Kind::appendOnly;
}

}  // namespace

// One live tick restores the claim at once, but losing it takes calmTicks quiet ones in a row:
// with 3, quiet, quiet, live starts the count again.
void WatchChannel::Pace::noteTick(bool live) {
    if (live) {
        agentsLive = true;
        quietTicks = 0;
        return;
    }
    // Once calm, quiet ticks are no longer counted, so quietTicks rests at 0.
    if (!agentsLive) return;
    if (++quietTicks >= calmTicks) {
        agentsLive = false;
        quietTicks = 0;
    }
}

WatchChannel::Refusal WatchChannel::Refusal::unsupportedSystem(const std::string& name) {
    return Refusal(name + " is not a system the watch channel reads");
}

WatchChannel::Refusal WatchChannel::Refusal::unknownProvider(const std::string& root) {
    return Refusal(root + " is the root of no agent the watch channel reads");
}

WatchChannel::Refusal WatchChannel::Refusal::script(const WatchChannelScript::Refusal& refusal) {
    return Refusal(refusal.what());
}

int WatchChannel::fullListingEvery(Duration interval) {
    const double seconds = secondsOf(interval);
    // Also keeps a zero interval out of the division below, whose infinite result could not be
    // cast to int.
    if (seconds < 1) return 5;
    // 2 s gives 15 ticks, 4 s gives 7.5 and so 8, and 10 s gives 3, raised to 5: a full listing
    // every 50 s.
    return std::clamp(static_cast<int>(std::ceil(30.0 / seconds)), 5, 15);
}

// "a//b/./c/" becomes "/a/b/c". A ".." is dropped without taking the part before it away, so
// "/a/../b" becomes "/a/b".
std::string WatchChannel::canonical(const std::string& path) {
    std::string result;
    std::size_t start = 0;
    while (start <= path.size()) {
        // With no further "/", the end is the path's size, and the next start lies past it, which
        // ends the loop.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, end - start);
        if (!part.empty() && part != "." && part != "..") result += "/" + std::string(part);
        start = end + 1;
    }
    return result.empty() ? "/" : result;
}

WatchChannelScript::Parameters WatchChannel::parameters(const MirrorSession& session, Duration interval,
                                                        std::uint64_t listsSince) {
    const RemoteConnectReport& report = session.report;
    WatchChannelScript::Parameters parameters;
    switch (report.system.kind) {
    case RemoteConnectReport::System::Kind::linux: parameters.processes = WatchChannelScript::ProcessDialect::linux; break;
    case RemoteConnectReport::System::Kind::darwin: parameters.processes = WatchChannelScript::ProcessDialect::darwin; break;
    case RemoteConnectReport::System::Kind::unsupported: throw Refusal::unsupportedSystem(report.system.name);
    }
    parameters.findIsGNU = report.userland == RemoteConnectReport::Userland::gnu;
    parameters.stat = report.stat;
    // A bare name leaves the choice of awk to the search path of the shell that runs the script.
    parameters.awk = report.awkPath.value_or("awk");
    parameters.prefersMawk = true;
    if (const auto tmux = report.toolPaths.find("tmux"); tmux != report.toolPaths.end()) parameters.tmux = tmux->second;
    parameters.runtimeFolder = report.runtimeFolder.value_or("");
    for (const MirroredRoot& root : session.roots) {
        const std::string path = canonical(root.path);
        for (const StoragePattern& pattern : root.patterns) {
            parameters.patterns.push_back(
                RemoteWatchPattern{path, pattern.folder, pattern.depth, pattern.name, patternKind(pattern.kind)});
        }
        // A root of "/" adds nothing here, or the folders below would begin with "//".
        const std::string under = path == "/" ? "" : path;
        switch (root.provider) {
        case ProviderID::codex:
            parameters.codexSessions = under + "/sessions";
            parameters.codexLocks = under + "/thread-writer-locks";
            break;
        case ProviderID::claude: parameters.transcripts = under + "/projects"; break;
        default: throw Refusal::unknownProvider(root.path);
        }
    }
    // Counts the levels down to the transcript file: with 2, the folders looked at lie exactly one
    // level below "projects".
    parameters.transcriptDepth = 2;
    parameters.interval = std::max(secondsOf(interval), shortestInterval);
    parameters.fullListingEvery = fullListingEvery(interval);
    parameters.procRoot = "/proc";
    parameters.listsSince = listsSince;
    return parameters;
}

RemoteWatchRecordParser WatchChannel::parser(const WatchChannelScript& script) {
    RemoteWatchRecordParser parser(script.script.startMark);
    parser.feed(bytesOf(script.script.startMark + "\n"));
    return parser;
}

// Must form the paths as parameters() does for codexLocks. Without a session the set is empty, and
// then no app server counts as holding a lock.
std::set<std::string> WatchChannel::codexLockFolders(const std::optional<MirrorSession>& session) {
    std::set<std::string> folders;
    if (!session) return folders;
    for (const MirroredRoot& root : session->roots) {
        if (root.provider != ProviderID::codex) continue;
        const std::string path = canonical(root.path);
        folders.insert((path == "/" ? "" : path) + "/thread-writer-locks");
    }
    return folders;
}

bool WatchChannel::agentsAreLive(const RemoteWatchTables& tables, const std::set<std::string>& codexLocks) {
    for (const auto& [pid, agent] : tables.agents) {
        const auto words = RemoteProcessSnapshot::argumentWords(agent);
        // An agent whose arguments cannot be split into words counts as live, so doubt keeps the
        // fast tick.
        if (!words || !RemoteProcessSnapshot::isCodexAppServer(agent)) return true;
        const auto open = tables.openFiles.find(pid);
        if (open == tables.openFiles.end()) continue;
        for (const std::string& path : open->second) {
            if (!path.ends_with(".lock")) continue;
            // The added "/" keeps a sibling such as "thread-writer-locks2" from matching.
            if (std::any_of(codexLocks.begin(), codexLocks.end(),
                            [&](const std::string& folder) { return path.starts_with(folder + "/"); })) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace kestrow
