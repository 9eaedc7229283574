// Preparation of the private tmux server at start-up and the configuration it runs with.

#include "KestrowCore/Tmux/TmuxServer.h"

#include "KestrowBase/Uuid.h"
#include "KestrowCore/System/CoreConfiguration.h"
#include "KestrowCore/System/AtomicFile.h"
#include "KestrowCore/System/ExecutableSearch.h"
#include "KestrowCore/System/PrivateFiles.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/UserAccount.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace kestrow {

namespace {

std::string tooLongReason(const std::filesystem::path& socket) {
    return "The tmux socket path is too long for Linux: " + socket.string();
}

std::filesystem::path homeFolder() {
    return UserAccount::homeFolder().value_or("/");
}

}  // namespace

const std::string& TmuxServer::configurationText() {
    static const std::string text =
        "# Written by Moorwick at every launch. Not a user file: edits are lost.\n"
        "# `-q` on every line: a tmux too old for one option skips it instead of reporting a config\n"
        "# error inside the first session it opens.\n"
        "# No status line and no prefix key, so nothing tmux draws or swallows reaches a Moorwick pane.\n"
        "set -gq status off\n"
        "# Before 3.5 the default was 500 ms: every Escape reached the CLI half a second late.\n"
        "set -sq escape-time 10\n"
        "set -gq prefix None\n"
        "set -gq prefix2 None\n"
        "# Modified keys reach the CLI as CSI u, the encoding both CLIs parse.\n"
        "set -gq extended-keys always\n"
        "set -gq extended-keys-format csi-u\n"
        "set -gq focus-events on\n"
        "set -gq history-limit 50000\n"
        "# A pane whose program exits stays, with its last screen and no status line, until Moorwick\n"
        "# has read how it ended and the person has closed its tab.\n"
        "set -gq remain-on-exit on\n"
        "set -gq remain-on-exit-format \"\"\n"
        "# A program's clipboard reaches the terminal view, and nothing on this server can read one\n"
        "# back. `on` would pass a bare OSC 52, but it also keeps every copy as a buffer of\n"
        "# this server, and answers any pane's request to read the clipboard with the newest copy\n"
        "# made in any session. So `external`: tmux's own copies and `load-buffer -w` (how Claude Code\n"
        "# copies inside tmux) reach the view. Passthrough carries an OSC 52 a program wraps for tmux\n"
        "# (Claude Code and Codex both do), with no buffer kept and no read answered by tmux.\n"
        "set -gq set-clipboard external\n"
        "set -gq allow-passthrough on\n"
        "# What the terminal view can do, so that tmux uses it: truecolor, synchronized output, extended keys, the\n"
        "# clipboard, focus reporting, titles and OSC 8 links. tmux stops reading a feature list at the\n"
        "# first name it does not know, and `hyperlinks` is 3.4's: last, so that 3.2a and 3.3a still\n"
        "# read `extkeys` and the rest.\n"
        "set -gq terminal-features[100] 'xterm-256color:RGB:sync:extkeys:clipboard:focus:title:hyperlinks'\n"
        "# tmux 3.4's own Sync string: 3.2a and 3.3a would otherwise send iTerm2's DCS form, which the view ignores.\n"
        "set -gq terminal-overrides[100] 'xterm-256color:Sync=\\E[?2026%?%p1%{1}%-%tl%eh%;'\n"
        "# The CLIs' own mouse tracking still reaches them; tmux does not take selection.\n"
        "set -gq mouse off\n"
        "# Scrolling a CLI's history is copy mode driven by Moorwick, without the position indicator.\n"
        "set -gq copy-mode-position-format \"\"\n";
    return text;
}

std::string TmuxServer::configurationText(const std::optional<std::string>& defaultTerminal) {
    std::string text = configurationText();
    if (defaultTerminal) {
        text += "# The panes' terminal, where its terminfo entry is there: some older tmux default to `screen`.\n";
        text += "set -gq default-terminal " + *defaultTerminal + "\n";
    }
    return text;
}

bool TmuxServer::socketPathFits() const {
    return socket_.string().size() < socketPathLimit;
}

void TmuxServer::writeConfigurationFile() const {
    // Sourced by the server: whoever could write it would run commands as the person.
    PrivateFiles::makeFolder(configuration_.parent_path());
    AtomicFile::write(configuration_, configurationText(), AtomicFile::privateMode);
}

void TmuxServer::writeConfiguration() const {
    writeConfigurationFile();
    // A server left running by an earlier launch takes the new settings at once.
    try {
        run({"source-file", globLiteral(configuration_.string())});
    } catch (const std::exception&) {
    }
}

std::optional<std::string> TmuxServer::verify() const {
    return probe(false);
}

// At start-up the server may still be letting go of the viewers of the run before, and every
// client waits its turn behind that: the probe is one run. tmux ends a run at the first command
// that fails, with that command's message alone, so each step is followed by a line of a fresh
// marker, and the lines that came tell how far it got. A server started by this run keeps its
// command line, which names only the probe, and ends with the probe.
std::optional<std::string> TmuxServer::probe(bool sourcingConfiguration) const {
    if (!socketPathFits()) {
        return tooLongReason(socket_);
    }
    const std::string name = std::string(probePrefix) + Uuid::random().lowercaseText().substr(0, 8);
    const std::string check = Uuid::random().lowercaseText();
    const std::string marker = "ks-mark-" + Uuid::random().lowercaseText().substr(0, 8);
    std::vector<std::string> arguments =
        newSessionArguments(name, homeFolder(), {"/bin/sleep", "30"}, {{"KESTROW_CHECK", check}}, 80, 24);
    const auto then = [&arguments](const std::vector<std::string>& words) {
        arguments.push_back(";");
        arguments.insert(arguments.end(), words.begin(), words.end());
    };
    then(markerLine(marker, 0));
    then({"show-environment", "-t", exactTarget(name)});
    then(markerLine(marker, 1));
    then({"list-panes", "-s", "-t", exactTarget(name), "-F", std::string(paneFormat)});
    then(markerLine(marker, 2));
    // Nothing attaches to the probe, so the session goes at once (see killSession()).
    then({"kill-session", "-t", exactTarget(name)});
    // Last: its result is not looked at, and a complaint about the file ends nothing after it.
    if (sourcingConfiguration) then({"source-file", globLiteral(configuration_.string())});

    CommandResult result;
    try {
        result = run(arguments);
    } catch (const std::exception& error) {
        // tmux may have made the probe before it stopped answering.
        killSession(name);
        return "tmux could not start a session: " + Failure::unknown(error.what()).description();
    }
    // The probe's environment is read as every session's is, as bytes (see metadata()).
    const std::string output = stringOf(result.output);
    const std::vector<std::string_view> answers = markedAnswers(output, marker);
    // The run ended before the kill: the probe, if made, is still there.
    if (answers.size() < 3) killSession(name);
    if (answers.empty() && result.exitStatus != 0) {
        return "tmux could not start a session: " + failureOf(result).description();
    }
    if (answers.size() < 2) {
        return "tmux did not report a session's environment";
    }
    const std::map<std::string, std::string> variables = environment(answers[1]);
    if (auto kept = variables.find("KESTROW_CHECK"); kept == variables.end() || kept->second != check) {
        return "tmux did not keep a session's environment";
    }
    if (answers.size() < 3 || !firstPane(answers[2], name, std::nullopt)) {
        return "tmux did not report a session's pane";
    }
    return std::nullopt;
}

TmuxServer::Availability TmuxServer::prepare(const Command::Environment& environment,
                                             const CoreConfiguration& configuration, const FileSystemReading& fileSystem,
                                             std::shared_ptr<CommandRunning> runner) {
    std::vector<std::filesystem::path> candidates;
    if (const std::optional<std::filesystem::path>& bundled = configuration.bundledTmuxURL()) {
        bool exists = false;
        try {
            exists = fileSystem.metadata(*bundled).has_value();
        } catch (const std::exception&) {
        }
        if (exists) {
            candidates.push_back(*bundled);
        }
    }
    std::vector<std::filesystem::path> onPath = ExecutableSearch::candidates("tmux", environment, fileSystem);
    if (!onPath.empty() && (candidates.empty() || candidates.front() != onPath.front())) {
        candidates.push_back(onPath.front());
    }
    if (candidates.empty()) {
        return Availability::unavailable("tmux is not installed, so sessions end when Moorwick quits");
    }
    std::string reason;
    for (const std::filesystem::path& candidate : candidates) {
        TmuxServer server(candidate, configuration.tmuxSocketURL(), configuration.tmuxConfigurationURL(), runner);
        if (!server.socketPathFits()) {
            return Availability::unavailable(tooLongReason(server.socket()));
        }
        try {
            server.writeConfigurationFile();
        } catch (const std::exception& error) {
            return Availability::unavailable(std::string("Could not write the tmux configuration: ") + error.what());
        }
        // A server left running by an earlier launch sources the new file in the probe's run.
        std::optional<std::string> refusal = server.probe(true);
        if (!refusal) {
            return Availability::available(std::move(server));
        }
        reason = std::move(*refusal);
    }
    return Availability::unavailable(reason);
}

}  // namespace kestrow
