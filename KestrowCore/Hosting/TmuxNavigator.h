#pragma once

#include "KestrowModel/Command.h"
#include "KestrowModel/FileSystemReading.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// Runs the person's own tmux for the application: confirms a pane that a text names, finds the
// pane that holds a process, reads a pane's mouse flag, builds the command line of a view session
// and removes one. A view session is a session the application opens on the person's tmux,
// grouped with the pane's session, so that a terminal tab shows the pane without taking the
// program over; tmux destroys it once no client is attached.
//
// A plain value shared freely. Every operation that asks tmux blocks its caller while tmux runs
// (5 s at most) and answers none on any failure; nothing is logged. Session names are the
// person's bytes as tmux holds them, which need not be UTF-8 and may hold a line feed (tmux writes
// a name given to it in printable form, but names a session joining a group after the group's
// name, raw).
class TmuxNavigator {
public:
    using Environment = Command::Environment;

    // A pane of the person's tmux: "session:@window.%pane".
    struct Target {
        std::string session;
        // tmux's window id, "@" and digits.
        std::string window;
        // tmux's pane id, "%" and digits.
        std::string pane;

        // The session before the first ":" (not empty); in the rest, the window before the last
        // "." (beginning with "@") and the pane after it (beginning with "%"). Anything else is none.
        static std::optional<Target> parse(std::string_view text);
        std::string address() const;

        bool operator==(const Target&) const = default;
    };

    // A listing of panes by ids ("pid", tab, "1" when the session owns the pane else "0", tab,
    // "$session:@window.%pane"), read: each process's pane, under the session that owns it where
    // one does. Lines of any other shape are passed over.
    static std::map<std::int32_t, Target> panesByProcess(std::string_view listing);

    // Every view session the application makes starts with it; no other session is ever removed.
    static constexpr std::string_view viewPrefix = "kestrow-view-";

    // `socket` none: the person's default server. `environment` is given to every command the
    // navigator runs (over the application's own) and stands in front of a view's shell words.
    TmuxNavigator(std::shared_ptr<CommandRunning> runner, std::filesystem::path executable,
                  std::optional<std::filesystem::path> socket = std::nullopt, Environment environment = {});

    // The first program of that name on the PATH of the environment.
    static std::optional<std::filesystem::path> locate(const Environment& environment, const FileSystemReading& fileSystem,
                                                       std::string_view name);

    const std::filesystem::path& tmuxExecutable() const { return executable_; }
    const std::optional<std::filesystem::path>& socket() const { return socket_; }
    const Environment& environment() const { return environment_; }
    const std::shared_ptr<CommandRunning>& runner() const { return runner_; }

    // The target the text names, when the person's tmux confirms that pane.
    std::optional<Target> resolve(std::string_view text) const;
    // The address of the pane whose process is `pid` or its nearest ancestor (64 steps at most),
    // reported under the session that owns the pane rather than a session grouped with it.
    std::optional<std::string> paneAddress(std::int32_t pid,
                                           const std::function<std::optional<std::int32_t>(std::int32_t)>& parents) const;
    std::optional<bool> programTracksMouse(const std::string& address) const;
    // Removes the view session of that name; a name without the view prefix is refused. Never fails.
    void closeView(const std::string& name) const;

    // The tmux commands of a view (44 words, ";" between the commands): the view session made
    // detached, its options, then the client attached to it.
    static std::vector<std::string> viewCommands(const Target& target, const std::string& viewName);
    // The argument vector, "tmux" first, of a viewer that runs `tmuxExecutable` on its terminal.
    std::vector<std::string> viewerArguments(const Target& target, const std::string& viewName) const;
    // The words of a command line that runs the same view through a shell: the env program with
    // the navigator's variables in name order (when it has any), the tmux path, then the rest.
    std::vector<std::string> terminalWords(const Target& target, const std::string& viewName, const std::string& env) const;

    // "-u", then "-S" and the socket when there is one.
    std::vector<std::string> serverArguments() const;

private:
    // tmux's answer, as the bytes it printed; none on a refusal or no answer.
    std::optional<std::string> ask(const std::vector<std::string>& words) const;
    // The address, with the session's name as tmux holds it, of the pane these ids name.
    std::optional<std::string> address(const Target& ids) const;

    std::shared_ptr<CommandRunning> runner_;
    std::filesystem::path executable_;
    std::optional<std::filesystem::path> socket_;
    Environment environment_;
};

}  // namespace kestrow
