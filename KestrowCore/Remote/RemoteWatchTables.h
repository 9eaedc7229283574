#pragma once

#include "KestrowBase/Time.h"
#include "KestrowCore/Remote/RemoteHostedSession.h"
#include "KestrowCore/Remote/RemoteWatchSection.h"
#include "KestrowCore/Remote/RemoteWatchedFolder.h"
#include "KestrowModel/FileStat.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// A transcript file as the watch channel lists it: "inode size mtime" in whole seconds.
struct RemoteFileStat {
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;

    static std::optional<RemoteFileStat> read(std::string_view text);
    bool operator==(const RemoteFileStat&) const = default;
};

// A watched folder's entry or a watched file: "type inode size mtime[.fraction]".
struct RemoteWatchedStat {
    enum class Kind { file, folder, symlink, other };
    Kind kind = Kind::file;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    FileTime modified{};

    static std::optional<RemoteWatchedStat> read(std::string_view text);
    // Whole seconds, optionally "." and up to nine fraction digits used (more are cut).
    static std::optional<FileTime> time(std::string_view text);
    bool operator==(const RemoteWatchedStat&) const = default;
};

// Reading the panes the watch channel reports.
namespace RemotePanes {
// The fields "pid dead status signal" of a pane of `session`.
std::optional<RemotePane> read(std::string session, std::string_view fields);
// The pane of the session with the pid, or its first pane without one.
std::optional<RemotePane> pane(const std::string& session, std::optional<std::int32_t> pid,
                               const std::map<std::string, std::vector<RemotePane>>& panes);
}  // namespace RemotePanes

// One agent process (Claude Code or Codex) the watch channel saw, with its ancestors.
struct RemoteAgent {
    std::int32_t pid = 0;
    std::optional<std::int32_t> parent{};
    // Clock ticks since the machine's boot (Linux).
    std::optional<std::uint64_t> startTicks{};
    // The start as ps printed it (macOS), and that as a date.
    std::optional<std::string> startedAtText{};
    std::optional<Date> startedAt{};
    std::optional<std::string> executable{};
    std::optional<std::string> workingDirectory{};
    // The command line, words joined by single spaces.
    std::optional<std::string> arguments{};
    // Parent, grandparent and so on, nearest first.
    std::vector<std::int32_t> ancestors{};
    // The open files of this (Codex) process cannot be read, so its locks are unknown.
    bool openFilesUnreadable = false;

    // From its records by kind ("proc" required); none without a readable "proc".
    static std::optional<RemoteAgent> read(std::int32_t pid, const std::map<std::string, std::string>& values);
    // A ps start text, "EEE MMM d HH:mm:ss yyyy" in UTC.
    static std::optional<Date> lstart(std::string_view text);
    bool operator==(const RemoteAgent&) const = default;
};

namespace RemoteFolderPath {
// The text before the last "/"; "/" when that is empty; the path itself without a "/".
std::string parent(std::string_view path);
}  // namespace RemoteFolderPath

// The typed view of a machine's watch state.
struct RemoteWatchTables {
    using Items = std::map<RemoteWatchSection, std::map<std::string, std::string>>;

    std::map<std::string, RemoteFileStat> files{};
    std::map<std::string, std::string> smallFiles{};
    // By tmux session name.
    std::map<std::string, std::vector<RemotePane>> panes{};
    std::map<std::int32_t, RemoteAgent> agents{};
    std::map<std::int32_t, std::set<std::string>> openFiles{};
    // By launch folder name.
    std::map<std::string, std::int32_t> pidFiles{};
    std::map<std::string, RemoteWatchedFolder> dirs{};
    std::map<std::string, RemoteWatchedStat> watchedFiles{};

    // Every section but the watched ones, read from the state's items; values that do not read
    // are left out.
    static RemoteWatchTables of(const Items& items);
    bool operator==(const RemoteWatchTables&) const = default;
};

}  // namespace kestrow
