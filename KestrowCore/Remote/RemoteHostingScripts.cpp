/*
 * Writes the scripts that launch a program on a machine and check on its process, and holds the
 * reply parsing and tmux prefix that the other scripts share. A launch first writes its folder and
 * files; launchHeld() then starts a tmux session and reports its pid, while launchDirect() leaves
 * behind a run file without starting it. Replies are lines of tab-separated fields closed by an
 * end record, and completeRecords() must accept them before an answer function looks at the first
 * one.
 */
#include "KestrowCore/Remote/RemoteHostingScripts.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Tmux/HostedLaunch.h"
#include "KestrowCore/Tmux/TmuxEnvironmentValue.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/Remote/RemoteHostingText.h"

namespace kestrow::RemoteHostingScripts {

using RemoteQuoting::singleQuoted;

// Empty lines are dropped, so a record has at least one field, but empty fields are kept: "a\t\tb"
// gives three.
std::vector<Record> records(const Bytes& output) {
    const std::string text = kestrow::text::validUtf8(std::string_view(reinterpret_cast<const char*>(output.data()), output.size()));
    std::vector<Record> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            Record fields;
            std::size_t field = start;
            while (true) {
                const std::size_t tab = text.find('\t', field);
                // A tab beyond this line's end belongs to a later line, so the rest of this line
                // is its last field.
                if (tab == std::string::npos || tab >= end) {
                    fields.push_back(text.substr(field, end - field));
                    break;
                }
                fields.push_back(text.substr(field, tab - field));
                field = tab + 1;
            }
            result.push_back(std::move(fields));
        }
        start = end + 1;
    }
    return result;
}

// The end record is the proof that the script ran through and its output arrived whole. A returned
// list is never empty and neither are its records, which is what lets callers use front().front()
// unchecked. With nothing else to report, the first record is end itself.
std::optional<std::vector<Record>> completeRecords(const Bytes& output) {
    std::vector<Record> all = records(output);
    if (all.empty() || all.back().empty() || all.back().front() != "end") return std::nullopt;
    return all;
}

// Returns text already quoted for the shell, ready for a tmux subcommand to be appended. The
// systemd scope is used only by the call that may start the server, so that the server lives in a
// unit of its own and not in that of the login.
std::string tmux(const RemoteHeldTmux& held, bool startingServer) {
    std::string prefix = startingServer && held.startsUnderSystemd ? "systemd-run --user --scope --quiet -- " : "";
    prefix += singleQuoted(held.executable) + " " + singleQuoted("-u") + " " + singleQuoted("-S") + " " +
              singleQuoted(held.socket) + " " + singleQuoted("-f") + " " + singleQuoted(held.configuration);
    return prefix;
}

namespace {

using remotehosting::quit;

// Shared first part of both launches: checks the working folder, makes the launch folder, writes
// the files and then tests that each one exists. The umask is set in a subshell so that a new
// folder is private to its owner without changing the rest of the script.
std::string writing(const Launch& launch, const std::vector<SupportFile>& extra) {
    const std::string folder = singleQuoted(launch.launchFolder);
    std::string script = "if [ ! -d " + singleQuoted(launch.folder) + " ]; then printf 'folder-missing\\n'; " + quit + "; fi\n";
    script += "if ! (umask 077 && mkdir -p " + folder + ") 2>/dev/null || [ ! -d " + folder + " ]; then\n";
    script += "  printf 'failed\\tits launch folder could not be made\\n'; " + quit + "\nfi\n";
    std::vector<std::string> names{std::string(HostedLaunch::environmentFileName)};
    script += RemoteScript::writeFile(launch.environmentFile, launch.launchFolder + "/environment", true);
    for (const std::vector<SupportFile>* files : {&launch.supportFiles, &extra}) {
        for (const SupportFile& file : *files) {
            script += RemoteScript::writeFile(file.contents, launch.launchFolder + "/" + file.name, true);
            names.push_back(file.name);
        }
    }
    for (const std::string& name : names) {
        script += "if [ ! -f " + singleQuoted(launch.launchFolder + "/" + name) +
                  " ]; then printf 'failed\\tits launch files could not be written\\n'; " + quit + "; fi\n";
    }
    return script;
}

// tmux takes a word ending in an unescaped ";" for the end of its command.
std::string escapedForTmux(std::string word) {
    return TmuxServer::escapedSemicolon(word);
}

// An empty path counts as not given, as it could not be run.
std::string wrapperTool(const std::optional<std::string>& tool, const char* fallback) {
    return tool && !tool->empty() ? *tool : fallback;
}

}  // namespace

// The words are not yet quoted for a shell; launchHeld() does that. They are prepared for tmux,
// which would otherwise expand formats in the folder and split its command at a trailing
// semicolon.
std::vector<std::string> newSessionWords(const Launch& launch, const std::map<std::string, std::string>& metadata,
                                         const WrapperTools& tools) {
    std::vector<std::string> words{"new-session", "-d", "-s", TmuxServer::sessionName(launch.execution), "-x", "80",
                                   "-y", "24", "-c", escapedForTmux(TmuxServer::formatLiteral(launch.folder))};
    for (const auto& [name, value] : metadata) {  // a std::map: ascending by name
        words.push_back("-e");
        words.push_back(escapedForTmux(name + "=" + TmuxEnvironmentValue::written(value)));
    }
    words.push_back("--");
    // After -c and the wrapper script, shellName becomes $0, the environment file $1, the folder
    // $2 and the executable $3, with the program's arguments from $4 on. This order is a contract
    // with the wrapper script.
    std::vector<std::string> command{"/bin/sh", "-c",
                                     HostedLaunch::wrapperScript(wrapperTool(tools.env, "/usr/bin/env"),
                                                                 wrapperTool(tools.sed, "/usr/bin/sed"),
                                                                 wrapperTool(tools.rm, "/bin/rm")),
                                     std::string(HostedLaunch::shellName), launch.launchFolder + "/environment",
                                     launch.folder, launch.executable};
    command.insert(command.end(), launch.arguments.begin(), launch.arguments.end());
    for (std::string& word : command) words.push_back(escapedForTmux(std::move(word)));
    return words;
}

// Whether the launch worked is decided by has-session, not by the exit status of new-session.
// tmux's error output goes into the launch folder, so the files must be written first.
RemoteScript launchHeld(const Launch& launch, const RemoteHeldTmux& server,
                        const std::map<std::string, std::string>& metadata, const WrapperTools& tools) {
    const std::string session = "=" + TmuxServer::sessionName(launch.execution);
    const std::string error = singleQuoted(launch.launchFolder + "/tmux-error");
    std::string script = writing(launch, {});
    script += tmux(server, true);
    for (const std::string& word : newSessionWords(launch, metadata, tools)) script += " " + singleQuoted(word);
    script += " </dev/null >/dev/null 2>" + error + "\n";
    // Has to follow new-session directly, before another command replaces $?. It is used only when
    // tmux left no error text, giving for example "tmux exited 1".
    script += "ks_s=$?\n";
    script += "if ! " + tmux(server, false) + " has-session -t " + singleQuoted(session) + " 2>/dev/null; then\n";
    // The error is read before the folder that holds it is deleted.
    script += "  ks_e=$(tr '\\t\\n' '  ' < " + error + " 2>/dev/null)\n";
    script += "  rm -rf -- " + singleQuoted(launch.launchFolder) + "\n";
    script += "  printf 'refused\\t%s\\n' \"${ks_e:-tmux exited $ks_s}\"; " + quit + "\nfi\n";
    script += "rm -f -- " + error + "\n";
    script += "ks_p=$(" + tmux(server, false) + " list-panes -s -t " + singleQuoted(session) +
              " -F '#{pane_pid}' 2>/dev/null)\n";
    script += "# The first pane's: the session was made a moment ago and has one, but nothing here\n";
    script += "# depends on that.\n";
    script += "ks_p=${ks_p%%[!0-9]*}\n";
    script += "case $ks_p in\n  ''|*[!0-9]*) printf 'no-pane\\n' ;;\n  *) printf 'started\\t%s\\n' \"$ks_p\" ;;\nesac\n";
    script += "printf 'end\\n'\n";
    return RemoteScript::make(std::move(script), RemoteToken::make("KESTROW_"));
}

// Builds the script for a session without tmux. It records its own pid first, and since exec keeps
// the pid, the file goes on naming the program itself; sweep() reads that file to spare running
// launches.
std::string runFile(const Launch& launch, const WrapperTools& tools) {
    const std::string environment = singleQuoted(launch.launchFolder + "/environment");
    std::string text = "# Written by Moorwick for one session held by its own connection.\n";
    text += "printf '%s\\n' \"$$\" > " + singleQuoted(launch.launchFolder + "/pid") + "\n";
    // Clears the inherited environment down to the terminal and SSH variables listed, so that the
    // program sees those and what the environment file sets. The names are taken from env's output
    // with sed.
    text += "for v in $(" + singleQuoted(wrapperTool(tools.env, "/usr/bin/env")) + " | " +
            singleQuoted(wrapperTool(tools.sed, "/usr/bin/sed")) +
            " -n 's/^\\([A-Za-z_][A-Za-z0-9_]*\\)=.*/\\1/p'); do\n";
    text += "  case \"$v\" in TERM|SSH_CONNECTION|SSH_CLIENT|SSH_TTY|SSH_AUTH_SOCK) ;; *) unset \"$v\" 2>/dev/null ;; "
            "esac\n";
    text += "done\n";
    // The environment file is deleted as soon as it has been read. The tools are named by path
    // because PATH has just been unset and may now be the launch's own.
    text += ". " + environment + " && " + singleQuoted(wrapperTool(tools.rm, "/bin/rm")) + " -f " + environment + "\n";
    text += "cd " + singleQuoted(launch.folder) + " || exit 125\n";
    text += "exec " + singleQuoted(launch.executable);
    for (const std::string& argument : launch.arguments) text += " " + singleQuoted(argument);
    return text + "\n";
}

// Starts nothing: the run file goes in with the support files, and the reply is written, without a
// pid.
RemoteScript launchDirect(const Launch& launch, const WrapperTools& tools) {
    std::string script = writing(launch, {SupportFile{"run", bytesOf(runFile(launch, tools))}});
    script += "printf 'written\\n'\nprintf 'end\\n'\n";
    return RemoteScript::make(std::move(script), RemoteToken::make("KESTROW_"));
}

// Maps the first record to its answer, "started\t4321" to Started with 4321. Text after the name
// is joined with tabs again; an unknown name or an unreadable pid gives nullopt.
std::optional<LaunchAnswer> launchAnswer(const Bytes& output) {
    const std::optional<std::vector<Record>> all = completeRecords(output);
    if (!all || all->front().empty()) return std::nullopt;
    const Record& first = all->front();
    const std::string rest = text::joined(Record(first.begin() + 1, first.end()), "\t");
    const std::string& name = first.front();
    if (name == "started") {
        const std::optional<std::int32_t> pid = remotehosting::int32(rest);
        if (!pid) return std::nullopt;
        return LaunchAnswer{LaunchAnswer::Started{*pid}};
    }
    if (name == "written") return LaunchAnswer{LaunchAnswer::Written{}};
    if (name == "folder-missing") return LaunchAnswer{LaunchAnswer::FolderMissing{}};
    if (name == "refused") return LaunchAnswer{LaunchAnswer::Refused{rest}};
    if (name == "failed") return LaunchAnswer{LaunchAnswer::Failed{rest}};
    if (name == "no-pane") return LaunchAnswer{LaunchAnswer::NoPane{}};
    return std::nullopt;
}

// A given pid wins and the file is not read; without one the pid comes from the file. Signal 0
// only tests whether the process can be signalled. A missing file or a value that is not all
// digits counts as gone.
RemoteScript alive(std::optional<std::int32_t> pid, std::string_view pidFile) {
    std::string script = "ks_p=" + (pid ? std::to_string(*pid) : std::string("''")) + "\n";
    script += "[ -n \"$ks_p\" ] || { IFS= read -r ks_p < " + singleQuoted(pidFile) + "; } 2>/dev/null\n";
    script += "case $ks_p in\n  ''|*[!0-9]*) printf 'gone\\n' ;;\n";
    script += "  *) if kill -s 0 \"$ks_p\" 2>/dev/null; then printf 'alive\\n'; else printf 'gone\\n'; fi ;;\nesac\n";
    script += "printf 'end\\n'";
    return RemoteScript::make(std::move(script), RemoteToken::make("KESTROW_"));
}

// An unexpected word is nullopt and not false, so that it is not taken for a dead process.
std::optional<bool> aliveAnswer(const Bytes& output) {
    const std::optional<std::vector<Record>> all = completeRecords(output);
    if (!all) return std::nullopt;
    const std::string& first = all->front().front();
    if (first == "alive") return true;
    if (first == "gone") return false;
    return std::nullopt;
}

// Reports a start time that, together with the pid, identifies one process even after the pid is
// reused. A zombie counts as gone although its pid still exists.
RemoteScript processStart(std::int32_t pid, RemoteSystem system) {
    const std::string p = std::to_string(pid);
    std::string script;
    if (system == RemoteSystem::linux) {
        script = "ks_s=''\n{ IFS= read -r ks_s < /proc/" + p + "/stat; } 2>/dev/null\n";
        // After the cut past the command name, $1 is the stat line's third field, the state, so
        // its twenty-second, the start time, is ${20}. The braces are needed, as $20 would mean $2
        // followed by a 0.
        script += "if [ -z \"$ks_s\" ]; then\n  printf 'gone\\n'\nelse\n  set -- ${ks_s##*\") \"}\n  case $1 in\n";
        script += "    Z|X|x) printf 'gone\\n' ;;\n    *) printf 'alive\\t%s\\n' \"${20}\" ;;\n  esac\nfi\n";
    } else {
        // Fixed time zone and locale make the same process give the same text each time. lstart
        // prints five words, hence $2 to $6 after the state.
        script = "ks_s=$(TZ=UTC LC_ALL=C ps -o stat=,lstart= -p " + p + " 2>/dev/null)\n";
        script += "set -- $ks_s\ncase $1 in\n  ''|Z*) printf 'gone\\n' ;;\n";
        script += "  *) printf 'alive\\t%s %s %s %s %s\\n' \"$2\" \"$3\" \"$4\" \"$5\" \"$6\" ;;\nesac\n";
    }
    script += "printf 'end\\n'";
    return RemoteScript::make(std::move(script), RemoteToken::make("KESTROW_"));
}

// There are two kinds of nothing here: an answer holding no start time means the process is gone,
// while an outer nullopt means the reply could not be understood.
std::optional<ProcessStartAnswer> processStartAnswer(const Bytes& output) {
    const std::optional<std::vector<Record>> all = completeRecords(output);
    if (!all) return std::nullopt;
    const Record& first = all->front();
    if (first.front() == "gone") return ProcessStartAnswer{std::nullopt};
    if (first.front() == "alive") return ProcessStartAnswer{text::joined(Record(first.begin() + 1, first.end()), "\t")};
    return std::nullopt;
}

}  // namespace kestrow::RemoteHostingScripts
