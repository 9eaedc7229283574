#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowCore/Remote/RemoteConnectReport.h"
#include "KestrowCore/Remote/RemoteHeldTmux.h"
#include "KestrowCore/Remote/RemoteHostedSession.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/ExecutionRole.h"
#include "KestrowModel/RemoteScript.h"
#include "KestrowModel/SupportFile.h"
#include "KestrowCore/Tmux/StopMode.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The shell scripts that do the hosting work on a machine, and the readers of their answers. They
// only build text and read bytes: the process manager runs them over the machine's runner.
//
// Every script answers in TAB-separated records, one a line, ending with the record "end"; an
// answer without that last record was cut off and is never read as a partial one. Every value
// put into a script is single-quoted, except the process ids and seconds that stand bare in the
// alive, process-start and stopper texts.
namespace kestrow::RemoteHostingScripts {

using Record = std::vector<std::string>;
using WrapperTools = RemoteConnectReport::WrapperTools;

// The answer's records: its text made valid UTF-8, split at line feeds (empty lines dropped)
// and each line at every TAB (empty fields kept).
std::vector<Record> records(const Bytes& output);
// The records of an answer whose last record is "end"; none for an answer cut off.
std::optional<std::vector<Record>> completeRecords(const Bytes& output);

// The prefix of a command to the application's own tmux on the machine: its executable, "-u",
// its socket and its configuration, under systemd-run only for a command that may start the
// server on a machine that needs it.
std::string tmux(const RemoteHeldTmux& held, bool startingServer);

// One launch as the launch scripts need it.
struct Launch {
    ExecutionID execution;
    // The working folder on the machine, without trailing slashes.
    std::string folder;
    // The runtime folder's "launches/<execution>".
    std::string launchFolder;
    Bytes environmentFile;
    std::vector<SupportFile> supportFiles;
    std::string executable;
    std::vector<std::string> arguments;
};

// The reading of a launch's answer.
struct LaunchAnswer {
    struct Started {
        std::int32_t pid;
        bool operator==(const Started&) const = default;
    };
    struct Written {
        bool operator==(const Written&) const = default;
    };
    struct FolderMissing {
        bool operator==(const FolderMissing&) const = default;
    };
    struct Refused {
        std::string reason;
        bool operator==(const Refused&) const = default;
    };
    struct Failed {
        std::string reason;
        bool operator==(const Failed&) const = default;
    };
    struct NoPane {
        bool operator==(const NoPane&) const = default;
    };
    std::variant<Started, Written, FolderMissing, Refused, Failed, NoPane> value;
    bool operator==(const LaunchAnswer&) const = default;
};

// Makes the launch folder (private), writes the environment and support files, starts the tmux
// session "ks-<execution>" with the metadata in its environment and answers the first pane's pid.
RemoteScript launchHeld(const Launch& launch, const RemoteHeldTmux& server,
                        const std::map<std::string, std::string>& metadata, const WrapperTools& tools);
// The new-session words before quoting (names sorted, values as TmuxEnvironmentValue writes them,
// final ";" escaped, "#" doubled in the folder).
std::vector<std::string> newSessionWords(const Launch& launch, const std::map<std::string, std::string>& metadata,
                                         const WrapperTools& tools);
// Writes the launch folder with its run file and answers "written".
RemoteScript launchDirect(const Launch& launch, const WrapperTools& tools);
// The run file of a direct session: records its pid, clears the inherited environment, sources
// and deletes the environment file, enters the folder and becomes the program.
std::string runFile(const Launch& launch, const WrapperTools& tools);
std::optional<LaunchAnswer> launchAnswer(const Bytes& output);

// Whether a direct session's process still runs: the given pid, or the pid file's.
RemoteScript alive(std::optional<std::int32_t> pid, std::string_view pidFile);
std::optional<bool> aliveAnswer(const Bytes& output);

// A process's start text (Linux: start ticks after boot; Darwin: the five lstart words in UTC).
struct ProcessStartAnswer {
    // None: the process is gone.
    std::optional<std::string> start;
    bool operator==(const ProcessStartAnswer&) const = default;
};
RemoteScript processStart(std::int32_t pid, RemoteSystem system);
std::optional<ProcessStartAnswer> processStartAnswer(const Bytes& output);

// What holds a shell's terminal: "front" and the command name of the foreground group's leader
// when another group than the shell's own holds it, else "prompt"; "gone" without the shell.
RemoteScript foreground(std::int32_t shellPid, RemoteSystem system);
// The foreground program's name; none at the prompt, for a shell gone and for an answer cut off.
std::optional<std::string> foregroundAnswer(const Bytes& output);

// The stopper program run detached on the machine: its first argument is the pid, its second
// optionally a start recorded earlier. A hang-up escalates by role after each grace.
std::string ladder(ExecutionRole role, StopMode mode, int graceSeconds);
// Starts the stopper when the session's pane runs the pid and is alive.
RemoteScript stop(const RemoteHeldTmux& server, std::string_view session, std::int32_t pid, std::string_view stopper);
// True: the stopper started; false: the pane was not running; none: no complete answer.
std::optional<bool> stopAnswer(const Bytes& output);

// One ended execution's leftovers to clear.
struct Clearing {
    std::optional<std::string> session;
    std::optional<std::int32_t> pid;
    bool endsSession = false;
    std::string launchFolder;
};
// Removes each launch folder and kills the sessions asked; a session whose own pane is alive is
// left alone and answered "kept".
RemoteScript clear(const std::vector<Clearing>& clearings, const std::optional<RemoteHeldTmux>& server);
// The sessions answered "kept"; none for an answer cut off.
std::optional<std::vector<std::string>> clearAnswer(const Bytes& output);

// Every pane of the application's tmux there.
RemoteScript panes(const RemoteHeldTmux& server);
// Panes by session name: empty for no server; none when tmux failed or the answer was cut off.
std::optional<std::map<std::string, std::vector<RemotePane>>> paneListing(const Bytes& output);
// A pane from the four space-separated fields after the session name.
std::optional<RemotePane> pane(std::string session, std::string_view rest);

// Removes the launch folders that no owned execution and no live pid file keep.
RemoteScript sweep(std::string_view runtimeFolder, const std::set<ExecutionID>& owned);
std::optional<std::int64_t> sweepAnswer(const Bytes& output);

// A program bound to the application's own ssh connection, with the start the machine reported.
struct BoundProcess {
    std::int32_t pid = 0;
    std::string start;
    bool operator==(const BoundProcess&) const = default;
};

struct RemovalStep {
    struct Report {
        std::vector<std::int32_t> shells;
    };
    struct Stop {
        bool agentsToo = false;
        std::vector<BoundProcess> agents;
        std::vector<BoundProcess> shells;
        int waitSeconds = 5;
    };
    struct Delete {};
    std::variant<Report, Stop, Delete> value;
};

struct RuntimeFolder {
    struct InstallID {
        std::string id;
    };
    struct Path {
        std::string path;
    };
    std::variant<InstallID, Path> value;
};

struct RemovalAnswer {
    struct None {
        bool operator==(const None&) const = default;
    };
    struct Listed {
        bool operator==(const Listed&) const = default;
    };
    struct Unreadable {
        std::string reason;
        bool operator==(const Unreadable&) const = default;
    };
    using Server = std::variant<None, Listed, Unreadable>;
    struct Pane {
        std::int32_t pid = 0;
        ExecutionRole role = ExecutionRole::agent;
        std::string session;
        std::optional<std::string> key;
        bool operator==(const Pane&) const = default;
    };
    struct Bound {
        std::string execution;
        std::int32_t pid = 0;
        bool operator==(const Bound&) const = default;
    };
    struct Front {
        std::int32_t shell = 0;
        std::string program;
        bool operator==(const Front&) const = default;
    };

    bool isAnotherMachine = false;
    Server server = None{};
    std::vector<Pane> panes;
    std::vector<Bound> bound;
    std::vector<Front> fronts;
    bool deleted = false;

    std::vector<Pane> agents() const;
    bool operator==(const RemovalAnswer&) const = default;
};

// The removal's one script: checks the identity when given, reads the server, does the step and
// reports what of the application's still runs there.
RemoteScript removal(const RemovalStep& step, const RuntimeFolder& folder, const std::optional<std::string>& identity,
                     const std::vector<std::string>& tmuxPaths, std::string_view procRoot);
std::optional<RemovalAnswer> removalAnswer(const Bytes& output);
// The token of a bound process: its pid, "=", and its start with runs of blanks as one "_".
std::string boundToken(const BoundProcess& process);

// "# kestrow-config " and the first 8 bytes of the body's SHA-256 in hex.
std::string marker(std::string_view configurationBody);
// Rewrites the configuration when its first line differs, reloads a running server, and proves
// with a probe session that tmux keeps a session's environment and reports its pane.
RemoteScript prepare(const RemoteHeldTmux& server, std::string_view configuration);
struct Preparation {
    // None when the probe passed.
    std::optional<std::string> problem;
    bool operator==(const Preparation&) const = default;
};
std::optional<Preparation> preparation(const Bytes& output);

}  // namespace kestrow::RemoteHostingScripts
