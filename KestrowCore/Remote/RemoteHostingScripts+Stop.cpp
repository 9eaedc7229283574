/*
 * Builds sh scripts that act on tmux sessions and launch folders, and parses the records those
 * scripts print. Given a pid, clear() removes a launch folder only once tmux shows that the pid
 * has no live pane, while sweep() passes over folders that are owned or whose recorded pid still
 * runs. The parsers return nullopt when the closing end record is absent, so a broken connection
 * is not mistaken for an empty result. ladder() differs in returning plain script text, which
 * expects a pid as $1 and optionally that process's start time as $2.
 */
#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Remote/RemoteHostingText.h"

#include <algorithm>

// Stopping, clearing, listing and sweeping the application's sessions on a machine.

namespace kestrow::RemoteHostingScripts {

using RemoteQuoting::singleQuoted;

namespace {

// Already quoted for the shell, where a bare # at the start of a word would begin a comment. A
// live pane with pid 4321 prints "4321 0", a dead one "4321 1", and the greps below look for that
// whole line.
const std::string paneFormat = "'#{pane_pid} #{pane_dead}'";

}  // namespace

// Signals go to the process group first and to the single process only if that fails. In the
// gentle mode HUP is sent at once, then each further signal after another graceSeconds: with 5, a
// program gets TERM after 5 seconds and KILL after 10, while a shell goes straight to KILL after
// 5. The kill mode uses neither role nor graceSeconds.
std::string ladder(ExecutionRole role, StopMode mode, int graceSeconds) {
    if (mode == StopMode::kill) {
        return "trap '' HUP; kill -s KILL -- \"-$1\" 2>/dev/null || kill -s KILL \"$1\" 2>/dev/null";
    }
    // The start time tells the process from a later one that was given the same pid. ks_ours also
    // accepts a pid that has vanished, because a group can outlive its leader and must still be
    // reachable; ks_same, which guards signals to the single pid, demands a known and equal start
    // time. HUP is ignored so that the ladder survives the hangup it causes.
    std::vector<std::string> lines{
        "trap '' HUP",
        remotehosting::startFunction,
        "ks_st=$2; [ -n \"$ks_st\" ] || ks_st=$(ks_start \"$1\")",
        "ks_same() { [ -n \"$ks_st\" ] && [ \"$(ks_start \"$1\")\" = \"$ks_st\" ]; }",
        "ks_ours() { ks_now=$(ks_start \"$1\"); [ -z \"$ks_now\" ] || [ \"$ks_now\" = \"$ks_st\" ]; }",
        "ks_sig() { { ks_ours \"$1\" && kill -s \"$2\" -- \"-$1\" 2>/dev/null; } || { ks_same \"$1\" && kill -s \"$2\" "
        "\"$1\" 2>/dev/null; }; }",
        "ks_alive() { { ks_ours \"$1\" && kill -s 0 -- \"-$1\" 2>/dev/null; } || { ks_same \"$1\" && kill -s 0 \"$1\" "
        "2>/dev/null; }; }",
        "kill -s HUP -- \"-$1\" 2>/dev/null || kill -s HUP \"$1\" 2>/dev/null || exit 0",
    };
    const std::vector<const char*> signals =
        role == ExecutionRole::shell ? std::vector<const char*>{"KILL"} : std::vector<const char*>{"TERM", "KILL"};
    for (const char* signal : signals) {
        lines.push_back("sleep " + std::to_string(graceSeconds));
        // Ends the ladder early once neither the group nor the process can be signalled.
        lines.push_back("ks_alive \"$1\" || exit 0");
        lines.push_back(std::string("ks_sig \"$1\" ") + signal);
    }
    return text::joined(lines, "\n");
}

// Starts the stopper only if the session still has a live pane with this exact pid, so a stale pid
// is answered with not-running. The = makes tmux match the session name exactly instead of by
// prefix.
RemoteScript stop(const RemoteHeldTmux& server, std::string_view session, std::int32_t pid, std::string_view stopper) {
    const std::string p = std::to_string(pid);
    std::string script = "ks_now=$(" + tmux(server, false) + " list-panes -s -t " + singleQuoted("=" + std::string(session)) +
                         " -F " + paneFormat + " 2>/dev/null)\n";
    script += "printf '%s\\n' \"$ks_now\" | grep -qxF " + singleQuoted(p + " 0") +
              " || { printf 'not-running\\n'; printf 'end\\n'; exit 0; }\n";
    // Runs in the background with all three streams detached, so the connection need not wait
    // through the grace periods. kestrow-stop becomes $0 and the pid $1; with no $2, a ladder()
    // script looks the start time up itself.
    script += "( trap '' HUP; exec /bin/sh -c " + singleQuoted(stopper) + " kestrow-stop " + singleQuoted(p) +
              " ) </dev/null >/dev/null 2>&1 &\n";
    script += "printf 'stopping\\n'\n";
    script += "printf 'end\\n'";
    return RemoteScript::make(std::move(script), RemoteToken::make("KESTROW_"));
}

// True means that stopping has begun, not that the process has ended.
std::optional<bool> stopAnswer(const Bytes& output) {
    const std::optional<std::vector<Record>> all = completeRecords(output);
    if (!all) return std::nullopt;
    return all->front().front() == "stopping";
}

// Handles the clearings one after another in a single script. Without a session or a server only
// the folder is removed; without a pid the session is ended if asked and the folder removed
// unconditionally; with a pid a check for a live pane comes first, and a kept session is reported
// by name.
RemoteScript clear(const std::vector<Clearing>& clearings, const std::optional<RemoteHeldTmux>& server) {
    std::string script;
    for (const Clearing& clearing : clearings) {
        const std::string removal = "rm -rf -- " + singleQuoted(clearing.launchFolder);
        if (!clearing.session || !server) {
            script += removal + "\n";
            continue;
        }
        const std::string prefix = tmux(*server, false);
        const std::string word = singleQuoted("=" + *clearing.session);
        // The pane before the session: tmux 3.3a dies when a client leaves a dead pane whose
        // program had turned on focus reporting, and kill-session moves the clients off it first.
        const std::string kill = clearing.endsSession ? prefix + " kill-pane -t " + singleQuoted("=" + *clearing.session + ":") +
                                                            " >/dev/null 2>&1; " + prefix + " kill-session -t " + word +
                                                            " >/dev/null 2>&1; "
                                                      : std::string();
        if (!clearing.pid) {
            script += kill + removal + "\n";
            continue;
        }
        // When the listing succeeds, the session is kept only if the pid is there and alive: for
        // pid 4321 the line "4321 0" keeps it, "4321 1" does not.
        script += "if ks_o=$(" + prefix + " list-panes -s -t " + word + " -F " + paneFormat + " 2>/dev/null); then\n";
        script += "  if printf '%s\\n' \"$ks_o\" | grep -qxF " + singleQuoted(std::to_string(*clearing.pid) + " 0") +
                  "; then ks_keep=yes; else ks_keep=no; fi\n";
        script += "else\n";
        // The listing failed, so it is run again for its error text alone; the order of the
        // redirections sends stderr into the substitution and drops stdout. Only messages that
        // show the session or server to be gone allow removal. Another error proves nothing about
        // the process, so the folder stays.
        script += "  case $(" + prefix + " list-panes -s -t " + word + " -F '#{pane_pid}' 2>&1 >/dev/null) in\n";
        script += "    \"can't find\"*|'no server running on'*|'error connecting to'*'(No such file or directory)'*) "
                  "ks_keep=no ;;\n";
        script += "    *) ks_keep=yes ;;\n";
        script += "  esac\n";
        script += "fi\n";
        script += "if [ \"$ks_keep\" = yes ]; then printf 'kept\\t%s\\n' " + singleQuoted(*clearing.session) + "; else " +
                  kill + removal + "; fi\n";
    }
    script += "printf 'end\\n'\n";
    return RemoteScript::make(std::move(script), RemoteToken::make("KESTROW_"));
}

// An empty list means no session was held back, whereas nullopt means the reply was incomplete.
std::optional<std::vector<std::string>> clearAnswer(const Bytes& output) {
    const std::optional<std::vector<Record>> all = completeRecords(output);
    if (!all) return std::nullopt;
    std::vector<std::string> kept;
    for (const Record& record : *all) {
        if (record.front() == "kept") kept.push_back(text::joined(Record(record.begin() + 1, record.end()), ""));
    }
    return kept;
}

// A missing socket is answered as no-server before tmux is run at all. Otherwise the state record
// tells a server with its panes, an absent server and a failed listing apart.
RemoteScript panes(const RemoteHeldTmux& server) {
    const std::string listing = tmux(server, false) +
                                " list-panes -a -F '#{session_name} #{pane_pid} #{pane_dead} #{pane_dead_status} "
                                "#{pane_dead_signal}'";
    std::string script = "if [ ! -e " + singleQuoted(server.socket) + " ]; then\n";
    script += "  printf 'state\\tno-server\\n'\n";
    script += "elif ks_o=$(" + listing + " 2>/dev/null); then\n";
    script += "  printf 'state\\tok\\n'\n";
    // The empty IFS keeps trailing spaces, which matter: a live pane has no dead status or signal,
    // so its line ends in two spaces and pane() counts on those empty fields.
    script += "  printf '%s\\n' \"$ks_o\" | while IFS= read -r ks_l; do [ -n \"$ks_l\" ] && printf 'pane\\t%s\\n' "
              "\"$ks_l\"; done\n";
    script += "else\n";
    script += "  ks_e=$(" + listing + " 2>&1 >/dev/null)\n";
    script += "  case $ks_e in\n";
    script += "    'no server running on'*|'error connecting to'*'(No such file or directory)'*) printf "
              "'state\\tno-server\\n' ;;\n";
    // Tabs and newlines in the error become spaces so that it stays one field of one record.
    script += "    *) printf 'state\\tfailed\\t%s\\n' \"$(printf '%s' \"$ks_e\" | tr '\\t\\n' '  ')\" ;;\n";
    script += "  esac\n";
    script += "fi\n";
    script += "printf 'end\\n'";
    return RemoteScript::make(std::move(script), RemoteToken::make("KESTROW_"));
}

// Splits at every single space, keeping empty fields: "4321 0  " gives 4321, 0 and two empty ones,
// which is a live pane. Other than four fields, or a pid that does not parse or has a leading
// plus, gives nullopt.
std::optional<RemotePane> pane(std::string session, std::string_view rest) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = rest.find(' ', start);
        fields.push_back(rest.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start));
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    if (fields.size() != 4) return std::nullopt;
    const std::optional<std::int32_t> pid = remotehosting::int32(fields[0]);
    if (!pid || fields[0].front() == '+') return std::nullopt;
    RemotePane result{std::move(session), *pid, fields[1] == "1", remotehosting::int32(fields[2]), std::nullopt};
    if (!fields[3].empty()) result.deadSignal = std::string(fields[3]);
    return result;
}

// No server is a valid answer with an empty map; a failed listing or a missing state is nullopt.
// The session name ends at the first space, and pane lines that do not parse are skipped without
// spoiling the rest.
std::optional<std::map<std::string, std::vector<RemotePane>>> paneListing(const Bytes& output) {
    const std::optional<std::vector<Record>> all = completeRecords(output);
    if (!all) return std::nullopt;
    std::optional<std::string> state;
    std::map<std::string, std::vector<RemotePane>> listing;
    for (const Record& record : *all) {
        if (record.front() == "state") {
            state = record.size() >= 2 ? std::optional<std::string>(record[1]) : std::nullopt;
        } else if (record.front() == "pane") {
            const std::string line = text::joined(Record(record.begin() + 1, record.end()), "\t");
            const std::size_t space = line.find(' ');
            if (space == std::string::npos) continue;
            std::string session = line.substr(0, space);
            if (std::optional<RemotePane> found = pane(session, std::string_view(line).substr(space + 1))) {
                listing[session].push_back(std::move(*found));
            }
        }
    }
    if (state == "ok") return listing;
    if (state == "no-server") return std::map<std::string, std::vector<RemotePane>>{};
    return std::nullopt;
}

// Removes launch folders that nobody owns and whose recorded process is gone. Only directories
// shaped like a UUID are considered, so other things kept beside them are left alone.
RemoteScript sweep(std::string_view runtimeFolder, const std::set<ExecutionID>& owned) {
    const std::string launches = singleQuoted(std::string(runtimeFolder) + "/launches");
    std::vector<std::string> names;
    for (const ExecutionID& id : owned) names.push_back(id.text());
    std::sort(names.begin(), names.end());
    // The spaces at both ends let the first and last names match as whole words too, since the
    // script searches for the name with a space on either side.
    const std::string ownedWords = " " + text::joined(names, " ") + " ";
    std::string script = "ks_n=0\n";
    script += "if [ -d " + launches + " ]; then\n";
    script += "  for ks_d in " + launches + "/*; do\n";
    script += "    [ -d \"$ks_d\" ] || continue\n";
    script += "    ks_e=${ks_d##*/}\n";
    // A UUID's shape; spelt out of pieces so that no "??" stands in the source.
    const auto any = [](int count) { return std::string(static_cast<std::size_t>(count), '?'); };
    script += "    case $ks_e in " + any(8) + "-" + any(4) + "-" + any(4) + "-" + any(4) + "-" + any(12) +
              ") ;; *) continue ;; esac\n";
    script += "    case " + singleQuoted(ownedWords) + " in *\" $ks_e \"*) continue ;; esac\n";
    script += "    if [ -f \"$ks_d/pid\" ]; then\n";
    script += "      ks_p=''\n";
    script += "      { IFS= read -r ks_p < \"$ks_d/pid\"; } 2>/dev/null\n";
    // A live pid skips to the next folder. An empty or non-numeric pid file counts as no process,
    // just like a missing one.
    script += "      case $ks_p in ''|*[!0-9]*) ;; *) kill -s 0 \"$ks_p\" 2>/dev/null && continue ;; esac\n";
    script += "    fi\n";
    // Counts only the folders whose removal succeeded.
    script += "    rm -rf -- \"$ks_d\" && ks_n=$((ks_n + 1))\n";
    script += "  done\n";
    script += "fi\n";
    script += "printf 'swept\\t%s\\n' \"$ks_n\"\n";
    script += "printf 'end\\n'";
    return RemoteScript::make(std::move(script), RemoteToken::make("KESTROW_"));
}

std::optional<std::int64_t> sweepAnswer(const Bytes& output) {
    const std::optional<std::vector<Record>> all = completeRecords(output);
    if (!all) return std::nullopt;
    const Record& first = all->front();
    if (first.front() != "swept" || first.size() != 2) return std::nullopt;
    const std::optional<std::int32_t> count = remotehosting::int32(first[1]);
    if (!count || *count < 0) return std::nullopt;
    return *count;
}

}  // namespace kestrow::RemoteHostingScripts
