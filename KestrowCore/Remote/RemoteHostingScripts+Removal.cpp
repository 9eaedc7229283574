/*
 * Builds the one shell script of a removal step and reads its records back into a RemovalAnswer.
 * The pieces are joined in a fixed order: the optional identity check, the runtime folder, the
 * shared functions with a first reading of the tmux server, the step's own part, and the report.
 * They work together through global shell variables, so ks_read has to run before ks_live, and
 * ks_live before its lists and count are used.
 */
#include "KestrowBase/Text.h"
#include "KestrowCore/Remote/RemoteHostingScripts.h"
#include "KestrowCore/Remote/RemoteHostingText.h"
#include "KestrowCore/Tmux/TmuxEnvironmentValue.h"

// The one script of a machine's removal: report, stop or delete, then what still runs there.

namespace kestrow::RemoteHostingScripts {

using RemoteQuoting::singleQuoted;

namespace {

// Works out the machine's identity from its system, machine id and user id, in the form
// linux:ID:uid:1000, and compares it whole. If no id can be read, ks_identity stays empty and does
// not match a real identity. On a mismatch the script prints its two records and exits before any
// later piece runs, so nothing on the wrong machine is stopped or deleted.
std::string identityCheck(const std::string& identity) {
    return "ks_os=$(uname -s 2>/dev/null)\n"
           "case $ks_os in Linux) ks_os=linux ;; Darwin) ks_os=darwin ;; esac\n"
           "ks_uid=$(id -u 2>/dev/null)\n"
           "ks_identity=''\n"
           "if [ \"$ks_os\" = linux ]; then\n"
           "  ks_mid=''\n"
           "  for ks_f in /etc/machine-id /var/lib/dbus/machine-id; do\n"
           "    { IFS= read -r ks_mid < \"$ks_f\"; } 2>/dev/null\n"
           "    [ -n \"$ks_mid\" ] && break\n"
           "  done\n"
           "  [ -n \"$ks_mid\" ] && ks_identity=\"linux:$ks_mid:uid:$ks_uid\"\n"
           "elif [ \"$ks_os\" = darwin ]; then\n"
           "  ks_mid=$(ioreg -rd1 -c IOPlatformExpertDevice 2>/dev/null | awk -F'\"' '$2 == \"IOPlatformUUID\" { print "
           "$4; exit }')\n"
           "  [ -n \"$ks_mid\" ] && ks_identity=\"darwin:$ks_mid:uid:$ks_uid\"\n"
           "fi\n"
           "if [ \"$ks_identity\" != " +
           singleQuoted(identity) + " ]; then printf 'machine\\tother\\n'; printf 'end\\n'; exit 0; fi\n";
}

// Sets ks_rt, which every later piece builds on. A known path is taken as it is. For an install id
// the folder is worked out on the machine: XDG_CACHE_HOME counts only when it is absolute, so with
// HOME=/home/u and an unset cache variable, the id ab gives /home/u/.cache/kestrow/ab.
std::string runtimeFolder(const RuntimeFolder& folder) {
    if (const auto* path = std::get_if<RuntimeFolder::Path>(&folder.value)) return "ks_rt=" + singleQuoted(path->path) + "\n";
    const auto& install = std::get<RuntimeFolder::InstallID>(folder.value);
    return "ks_cache=$XDG_CACHE_HOME\n"
           "case $ks_cache in /*) ;; *) ks_cache=$HOME/.cache ;; esac\n"
           "ks_rt=$ks_cache/kestrow/" +
           singleQuoted(install.id) + "\n";
}

// Defines the functions the steps share. ks_live cuts a line such as "4120 0 ks-ab" into pid, dead
// flag and session name, skips dead panes, and files the pid under ks_shells only when the role is
// shell; any other role, or none, goes to ks_agents. Globbing is off while it splits, so a name
// with a star in it is not expanded. ks_bound counts separately the launch folders whose recorded
// pid still answers signal 0. Both only count unless they are given print.
std::string commonFunctions(const std::vector<std::string>& tmuxPaths) {
    std::string candidates;
    for (const std::string& path : tmuxPaths) candidates += singleQuoted(path) + " ";
    // Tried after the given paths, because a tmux of another version may be unable to talk to the
    // running server. The double quotes leave the expansion to the machine's shell, and an empty
    // result of command -v is skipped by ks_read.
    candidates += "\"$(command -v tmux 2>/dev/null)\" /usr/bin/tmux /usr/local/bin/tmux /opt/homebrew/bin/tmux "
                  "\"$HOME/.local/bin/tmux\"";
    // ks_read ends in one of three states: none, when there is no socket or tmux says no server is
    // behind it; listed, with the panes in ks_panes and the tmux that worked in ks_tm; or
    // unreadable, with the last error in ks_why. The middle ground matters, since an unreadable
    // server may still hold sessions and must not count as none. ks_end_in puts a deadline in
    // ks_e, cut to ks_until when that is set. ks_letgo reads the server again after killing it, so
    // ks_server is fresh for whatever follows.
    return "ks_sock=$ks_rt/tmux.sock\n"
           "ks_tm=''\n"
           "ks_until=''\n"
           "ks_nl='\n"
           "'\n"
           "ks_end_in() {\n"
           "  ks_e=$(( $(date +%s) + $1 ))\n"
           "  [ -z \"$ks_until\" ] || [ \"$ks_e\" -le \"$ks_until\" ] || ks_e=$ks_until\n"
           "}\n"
           "ks_read() {\n"
           "  ks_server=none; ks_panes=''; ks_why=''\n"
           "  [ -e \"$ks_sock\" ] || [ -h \"$ks_sock\" ] || return 0\n"
           "  ks_server=unreadable\n"
           "  for ks_c in " +
           candidates +
           "; do\n"
           "    [ -n \"$ks_c\" ] && [ -x \"$ks_c\" ] || continue\n"
           "    if ks_o=$(\"$ks_c\" -u -S \"$ks_sock\" list-panes -a -F '#{pane_pid} #{pane_dead} #{session_name}' "
           "2>/dev/null); then\n"
           "      ks_tm=$ks_c; ks_server=listed; ks_panes=$ks_o; return 0\n"
           "    fi\n"
           "    ks_e=$(\"$ks_c\" -u -S \"$ks_sock\" list-panes -a -F '#{pane_pid}' 2>&1 >/dev/null)\n"
           "    case $ks_e in\n"
           "      'no server running on'*|'error connecting to'*'(No such file or directory)'*) ks_tm=$ks_c; "
           "ks_server=none; return 0 ;;\n"
           "    esac\n"
           "    [ -n \"$ks_e\" ] && ks_why=$ks_e\n"
           "  done\n"
           "  [ -n \"$ks_why\" ] || ks_why='no tmux there could read it'\n"
           "}\n"
           "ks_var() {\n"
           "  case $1 in ''|*[!abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-]*) return 0 ;; esac\n"
           "  ks_v=$(\"$ks_tm\" -u -S \"$ks_sock\" show-environment -t \"=$1\" \"$2\" 2>/dev/null)\n"
           "  case $ks_v in \"$2=\"*) printf '%s' \"${ks_v#\"$2=\"}\" ;; esac\n"
           "}\n"
           "ks_live() {\n"
           "  ks_agents=''; ks_shells=''; ks_count=0\n"
           "  [ \"$ks_server\" = listed ] || return 0\n"
           "  set -f; ks_ifs=$IFS; IFS=$ks_nl\n"
           "  for ks_l in $ks_panes; do\n"
           "    IFS=$ks_ifs\n"
           "    ks_p=${ks_l%% *}; ks_r=${ks_l#* }; ks_d=${ks_r%% *}; ks_s=${ks_r#* }\n"
           "    case $ks_p in ''|*[!0-9]*) continue ;; esac\n"
           "    [ \"$ks_d\" = 0 ] || continue\n"
           "    ks_count=$((ks_count + 1))\n"
           "    ks_role=$(ks_var \"$ks_s\" KESTROW_ROLE)\n"
           "    if [ \"$ks_role\" = shell ]; then ks_shells=\"$ks_shells $ks_p\"; else ks_agents=\"$ks_agents $ks_p\"; fi\n"
           "    [ \"$1\" = print ] && printf 'pane\\t%s\\t%s\\t%s\\t%s\\n' \"$ks_p\" \"$ks_role\" \"$ks_s\" \"$(ks_var "
           "\"$ks_s\" KESTROW_SESSION_KEY)\"\n"
           "  done\n"
           "  IFS=$ks_ifs; set +f\n"
           "}\n"
           "ks_bound() {\n"
           "  ks_bcount=0\n"
           "  [ -d \"$ks_rt/launches\" ] || return 0\n"
           "  for ks_d in \"$ks_rt\"/launches/*; do\n"
           "    [ -f \"$ks_d/pid\" ] || continue\n"
           "    ks_p=''\n"
           "    { IFS= read -r ks_p < \"$ks_d/pid\"; } 2>/dev/null\n"
           "    case $ks_p in ''|*[!0-9]*) continue ;; esac\n"
           "    kill -s 0 \"$ks_p\" 2>/dev/null || continue\n"
           "    ks_bcount=$((ks_bcount + 1))\n"
           "    [ \"$1\" = print ] && printf 'bound\\t%s\\t%s\\n' \"${ks_d##*/}\" \"$ks_p\"\n"
           "  done\n"
           "}\n"
           "ks_report() {\n"
           "  case $ks_server in\n"
           "    unreadable) printf 'server\\tunreadable\\t%s\\n' \"$(printf '%s' \"$ks_why\" | tr '\\t\\n' '  ')\" ;;\n"
           "    *) printf 'server\\t%s\\n' \"$ks_server\" ;;\n"
           "  esac\n"
           "  ks_live print\n"
           "  ks_bound print\n"
           "}\n"
           "ks_letgo() {\n"
           "  \"$ks_tm\" -u -S \"$ks_sock\" kill-server >/dev/null 2>&1\n"
           "  ks_end_in 3\n"
           "  while :; do\n"
           "    ks_read\n"
           "    [ \"$ks_server\" = none ] && break\n"
           "    [ \"$(date +%s)\" -lt \"$ks_e\" ] || break\n"
           "    sleep 0.1 2>/dev/null || sleep 1\n"
           "  done\n"
           "}\n"
           "ks_read\n";
}

std::string decimalList(const std::vector<std::int32_t>& pids) {
    std::vector<std::string> words;
    for (std::int32_t pid : pids) words.push_back(std::to_string(pid));
    return text::joined(words, " ");
}

std::string tokens(const std::vector<BoundProcess>& processes) {
    std::vector<std::string> words;
    for (const BoundProcess& process : processes) words.push_back(boundToken(process));
    return text::joined(words, " ");
}

// Reports the shells that have another program in front. A shell's process group is compared with
// the foreground group of its terminal; when they are equal the shell itself is waiting at its
// prompt and nothing is printed.
std::string reportStep(const RemovalStep::Report& report, std::string_view procRoot) {
    // In the stat file the command name may hold blanks and brackets, so everything up to the last
    // ") " is cut first. From "812 (a) b) S 800 812 812 34816 990" that leaves S as $1, the group
    // 812 as $3 and the foreground group 990 as $6, so 990 is looked up and named. Where stat
    // cannot be read, ps gives the same two numbers. The inner set replaces $1, which the loop has
    // already expanded. ks_live runs before ks_front because it fills ks_shells.
    return "ks_proc=" + singleQuoted(procRoot) +
           "\n"
           "ks_front() {\n"
           "  for ks_f in $1; do\n"
           "    case $ks_f in ''|0|1|*[!0-9]*) continue ;; esac\n"
           "    ks_fs=''\n"
           "    if [ -r \"$ks_proc/$ks_f/stat\" ]; then\n"
           "      { IFS= read -r ks_fs < \"$ks_proc/$ks_f/stat\"; } 2>/dev/null\n"
           "      [ -n \"$ks_fs\" ] || continue\n"
           "      set -- ${ks_fs##*\") \"}\n"
           "      ks_fg=$3; ks_ft=$6\n"
           "    else\n"
           "      ks_fs=$(ps -o pgid=,tpgid= -p \"$ks_f\" 2>/dev/null)\n"
           "      [ -n \"$ks_fs\" ] || continue\n"
           "      set -- $ks_fs\n"
           "      ks_fg=$1; ks_ft=$2\n"
           "    fi\n"
           "    case $ks_ft in ''|-*|0|*[!0-9]*) continue ;; esac\n"
           "    [ \"$ks_ft\" != \"$ks_fg\" ] || continue\n"
           "    ks_fn=''\n"
           "    if [ -r \"$ks_proc/$ks_ft/comm\" ]; then\n"
           "      { IFS= read -r ks_fn < \"$ks_proc/$ks_ft/comm\"; } 2>/dev/null\n"
           "    else\n"
           "      ks_fn=$(ps -o comm= -p \"$ks_ft\" 2>/dev/null)\n"
           "      ks_fn=${ks_fn##*/}\n"
           "    fi\n"
           "    printf 'front\\t%s\\t%s\\n' \"$ks_f\" \"$(printf '%s' \"${ks_fn:-a program}\" | tr '\\t\\n' '  ')\"\n"
           "  done\n"
           "}\n"
           "ks_live\n"
           "ks_front \"$ks_shells \"" +
           singleQuoted(decimalList(report.shells)) + "\n";
}

// Stops processes in rising steps: HUP to all, then TERM to agents and KILL to shells, then KILL
// to all, with a wait after each that ends early once nothing is alive. Without agentsToo the
// agents found by ks_live are dropped from the list, while those named in stop.agents are still
// stopped. Afterwards the server is read anew and let go only if it lists no live pane.
std::string stopStep(const RemovalStep::Stop& stop) {
    // ks_until covers three waits and the three seconds of ks_letgo, so a wait of 5 gives 18. It
    // is set once at the start, so time lost in one step shortens the later waits.
    const int wait = stop.waitSeconds;
    // Each target is a pid=start word, and ks_proved reads the start again before a signal, so a
    // pid since taken by another process is left alone. If no start is found the group is still
    // signalled, as its members can outlive their leader; the single pid is signalled only when a
    // known start matches. Pids 0 and 1 are refused because kill would take 0 for the script's own
    // group and -1 for every process it may reach.
    return remotehosting::startFunction + "\nks_until=$(( $(date +%s) + " + std::to_string(3 * wait + 3) +
           " ))\n"
           "\n"
           "ks_dated() {\n"
           "  for ks_g in $1; do\n"
           "    case $ks_g in ''|0|1|*[!0-9]*) continue ;; esac\n"
           "    printf ' %s=%s' \"$ks_g\" \"$(ks_start \"$ks_g\")\"\n"
           "  done\n"
           "}\n"
           "ks_proved() {\n"
           "  ks_g=${1%%=*}; ks_w=${1#*=}\n"
           "  case $ks_g in ''|0|1|*[!0-9]*) return 1 ;; esac\n"
           "  ks_n=$(ks_start \"$ks_g\")\n"
           "}\n"
           "ks_sig() {\n"
           "  for ks_t in $2; do\n"
           "    ks_proved \"$ks_t\" || continue\n"
           "    if [ -z \"$ks_n\" ] || [ \"$ks_n\" = \"$ks_w\" ]; then kill -s \"$1\" -- \"-$ks_g\" 2>/dev/null && "
           "continue; fi\n"
           "    [ -n \"$ks_w\" ] && [ \"$ks_n\" = \"$ks_w\" ] && kill -s \"$1\" \"$ks_g\" 2>/dev/null\n"
           "  done\n"
           "}\n"
           "ks_alive() {\n"
           "  for ks_t in $1; do\n"
           "    ks_proved \"$ks_t\" || continue\n"
           "    if [ -z \"$ks_n\" ] || [ \"$ks_n\" = \"$ks_w\" ]; then kill -s 0 -- \"-$ks_g\" 2>/dev/null && return 0; "
           "fi\n"
           "    [ -n \"$ks_w\" ] && [ \"$ks_n\" = \"$ks_w\" ] && kill -s 0 \"$ks_g\" 2>/dev/null && return 0\n"
           "  done\n"
           "  return 1\n"
           "}\n"
           "ks_wait() {\n"
           "  ks_end_in " +
           std::to_string(wait) +
           "\n"
           "  while [ \"$(date +%s)\" -lt \"$ks_e\" ] && ks_alive \"$1\"; do sleep 0.1 2>/dev/null || sleep 1; done\n"
           "}\n"
           "ks_live\n" +
           (stop.agentsToo ? ":\n" : "ks_agents=''\n") + "ks_agents=\"$(ks_dated \"$ks_agents\") \"" +
           singleQuoted(tokens(stop.agents)) + "\n" + "ks_shells=\"$(ks_dated \"$ks_shells\") \"" +
           singleQuoted(tokens(stop.shells)) +
           "\n"
           "ks_all=\"$ks_agents $ks_shells\"\n"
           "ks_sig HUP \"$ks_all\"\n"
           "ks_wait \"$ks_all\"\n"
           "ks_sig TERM \"$ks_agents\"\n"
           "ks_sig KILL \"$ks_shells\"\n"
           "ks_wait \"$ks_all\"\n"
           "ks_sig KILL \"$ks_all\"\n"
           "ks_wait \"$ks_all\"\n"
           "ks_read\n"
           "ks_live\n"
           "if [ \"$ks_server\" = listed ] && [ \"$ks_count\" = 0 ]; then ks_letgo; fi\n";
}

// Deletes only when the server is none and no launch folder has a living pid, so an unreadable
// server keeps the folder. An idle server is let go first, since it would otherwise block the
// deletion. rmdir removes the parent only if it is empty, which leaves the folders of other
// installs in place.
const std::string deleteStep = "ks_live\n"
                               "if [ \"$ks_server\" = listed ] && [ \"$ks_count\" = 0 ]; then ks_letgo; fi\n"
                               "ks_bound\n"
                               "if [ \"$ks_server\" = none ] && [ \"$ks_bcount\" = 0 ]; then\n"
                               "  rm -rf -- \"$ks_rt\"\n"
                               "  rmdir -- \"${ks_rt%/*}\" 2>/dev/null\n"
                               "fi\n";

// An empty or unknown role counts as agent, as it does in ks_live, so such a pane is not
// overlooked. A console, which ks_live files under ks_agents, keeps its own role here.
ExecutionRole roleOf(const std::string& text) {
    if (text == "shell") return ExecutionRole::shell;
    if (text == "console") return ExecutionRole::console;
    return ExecutionRole::agent;
}

// Puts a text that held tabs back together after the split: server, unreadable, a, b from index 2
// gives a and b with a tab between them. Too short a record gives an empty text.
std::string fieldsFrom(const Record& record, std::size_t first) {
    if (record.size() <= first) return {};
    return text::joined(Record(record.begin() + static_cast<std::ptrdiff_t>(first), record.end()), "\t");
}

}  // namespace

// The script's loops split their lists at blanks, so a start must be one word: pid 812 with start
// "a  b c" becomes 812=a_b_c, runs of blanks counting as one. The result has to match what
// ks_start prints on the machine, or ks_sig takes the process for a different one.
std::string boundToken(const BoundProcess& process) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start <= process.start.size()) {
        std::size_t end = process.start.find(' ', start);
        if (end == std::string::npos) end = process.start.size();
        if (end > start) words.push_back(process.start.substr(start, end - start));
        start = end + 1;
    }
    return std::to_string(process.pid) + "=" + text::joined(words, "_");
}

RemoteScript removal(const RemovalStep& step, const RuntimeFolder& folder, const std::optional<std::string>& identity,
                     const std::vector<std::string>& tmuxPaths, std::string_view procRoot) {
    // The check has to come first, because its exit is what keeps the rest from running on another
    // machine.
    std::string script = identity ? identityCheck(*identity) : std::string();
    script += runtimeFolder(folder);
    script += commonFunctions(tmuxPaths);
    const bool deleting = std::holds_alternative<RemovalStep::Delete>(step.value);
    if (const auto* report = std::get_if<RemovalStep::Report>(&step.value)) script += reportStep(*report, procRoot);
    if (const auto* stop = std::get_if<RemovalStep::Stop>(&step.value)) script += stopStep(*stop);
    if (deleting) script += deleteStep;
    // Runs after the step, so the records show what is still there and not what was there before.
    script += "ks_report\n";
    // The -h test also finds a link whose target is gone. The reader acts on deleted alone; kept
    // leaves the answer's flag as it was.
    if (deleting) script += "if [ -e \"$ks_rt\" ] || [ -h \"$ks_rt\" ]; then printf 'kept\\n'; else printf 'deleted\\n'; fi\n";
    script += "printf 'end\\n'\n";
    return RemoteScript::make(std::move(script), RemoteToken::make("KESTROW_"));
}

std::vector<RemovalAnswer::Pane> RemovalAnswer::agents() const {
    std::vector<Pane> result;
    for (const Pane& pane : panes) {
        if (pane.role == ExecutionRole::agent) result.push_back(pane);
    }
    return result;
}

std::optional<RemovalAnswer> removalAnswer(const Bytes& output) {
    const std::optional<std::vector<Record>> all = completeRecords(output);
    if (!all) return std::nullopt;
    RemovalAnswer answer;
    for (const Record& record : *all) {
        // Needs at least one field in each record, which completeRecords has to provide.
        const std::string& name = record.front();
        if (name == "machine") {
            // After a mismatch no other record but end is printed, so the server and the lists
            // keep their defaults and say nothing about the machine.
            answer.isAnotherMachine = record.size() >= 2 && record[1] == "other";
        } else if (name == "server") {
            const std::string state = record.size() >= 2 ? record[1] : std::string();
            if (state == "none") {
                answer.server = RemovalAnswer::None{};
            } else if (state == "listed") {
                answer.server = RemovalAnswer::Listed{};
            } else {
                // A missing or unknown state lands here as well, so it cannot pass for a machine
                // with no server.
                answer.server = RemovalAnswer::Unreadable{fieldsFrom(record, 2)};
            }
        } else if (name == "pane" && record.size() >= 4) {
            // A pane whose pid cannot be read is left out, and the rest of the answer stands.
            if (const std::optional<std::int32_t> pid = remotehosting::int32(record[1])) {
                // The session key is printed last, so tabs inside it can be joined again without
                // touching the session name before it. An empty key means the variable was not
                // found and gives none.
                const std::string key = fieldsFrom(record, 4);
                answer.panes.push_back({*pid, roleOf(record[2]), record[3],
                                        key.empty() ? std::nullopt
                                                    : std::optional<std::string>(TmuxEnvironmentValue::read(key))});
            }
        } else if (name == "bound" && record.size() == 3) {
            if (const std::optional<std::int32_t> pid = remotehosting::int32(record[2])) {
                answer.bound.push_back({record[1], *pid});
            }
        } else if (name == "front" && record.size() >= 3) {
            if (const std::optional<std::int32_t> shell = remotehosting::int32(record[1])) {
                const std::string program = fieldsFrom(record, 2);
                answer.fronts.push_back({*shell, program.empty() ? "a program" : program});
            }
        } else if (name == "deleted") {
            answer.deleted = true;
        }
    }
    return answer;
}

}  // namespace kestrow::RemoteHostingScripts
