/*
 * Finds the account's running agents and the Codex session and lock files they hold open. On Linux
 * one find over the proc folder feeds the awk program at the end; on Darwin ps and lsof feed two
 * awk programs kept in shell variables. Both paths yield a first line split at the bars, which
 * steers the shell, followed by lines printed as they are. The agent section must run before the
 * fd section: it leaves the Codex pids in ks_codex, its verdict in ks_agent_ok and, on Linux,
 * descriptors already read in ks_fdlines. The fd section in turn fills ks_hot with open
 * transcripts.
 */
#include "KestrowCore/Remote/WatchChannelScriptText.h"

namespace kestrow::WatchChannelScriptText {

// The agent processes and the files Codex holds open. Only the connecting account's processes
// are read: other accounts' command lines may carry their tokens, and their sessions are not
// this application's.
std::string processSections() {
    // ks_alive cuts stat after its last ") " because a command name may hold spaces and brackets:
    // "412 (a) b) S 1" leaves "S 1". ks_open_file turns a physical path back into the declared
    // one: with ks_cs /data/s declared as /link/s, /data/s/x.jsonl prints as /link/s/x.jsonl.
    // Loops over lines set IFS to a line feed and set -f so names with spaces or stars stay whole;
    // set +f must follow, since later globs need it. If the shared find fails, ks_fdread is 0 and
    // the fd section reads the Codex processes itself.
    return R"SH(# A process that ended and was not yet reaped holds no files: it is not alive for its reads.
ks_alive() {
  if [ "$KS_OS" = linux ]; then
    [ -d "$KS_PROC/$1" ] || return 1
    ks_first_line "$KS_PROC/$1/stat" || return 1
    case ${ks_v##*) } in Z*|X*) return 1 ;; esac
    return 0
  fi
  kill -0 "$1" 2>/dev/null || return 1
  case $(ps -o stat= -p "$1" 2>/dev/null) in *Z*) return 1 ;; esac
  return 0
}
# One of Codex's open files as the kernel names it, printed in its declared form.
ks_open_file() {
  case $2 in
    "$ks_cs"/*) ks_o=$KS_CODEX_SESSIONS${2#"$ks_cs"} ;;
    "$ks_cl"/*) ks_o=$KS_CODEX_LOCKS${2#"$ks_cl"} ;;
    *) return 0 ;;
  esac
  printf '%s %s\n' "$1" "$ks_o"
  case $ks_o in "$KS_CODEX_SESSIONS"/*.jsonl) ks_hot=$ks_hot$ks_o$ks_nl ;; esac
}
# Lines "fd-folder target" into ks_fdlines: the pid is the folder's parent's name.
ks_fd_lines() {
  ks_ifs2=$IFS
  IFS=$ks_nl
  set -f
  for ks_x in $1; do
    ks_d=${ks_x%% *}; ks_d=${ks_d%/fd}
    ks_open_file "${ks_d##*/}" "${ks_x#* }"
  done
  set +f
  IFS=$ks_ifs2
}
# One find over proc folders into ks_fo. Descriptors close and processes end while it reads: an
# entry gone meanwhile ("No such file or directory") is left out, as if read a moment later;
# only another error, or a failure without one, fails it.
ks_find_proc() {
  ks_fo=$(LC_ALL=C find "$@" 2>&1) && return 0
  ks_ifs3=$IFS
  IFS=$ks_nl
  set -f
  ks_kept=; ks_gone=0; ks_other=0
  for ks_z in $ks_fo; do
    case $ks_z in
      'find: '*': No such file or directory') ks_gone=1 ;;
      'find: '*) ks_other=1 ;;
      *) ks_kept=$ks_kept$ks_z$ks_nl ;;
    esac
  done
  set +f
  IFS=$ks_ifs3
  ks_fo=$ks_kept
  [ "$ks_gone" = 1 ] && [ "$ks_other" = 0 ]
}
ks_read_fds() {
  [ $# -gt 0 ] || return 0
  if [ "$KS_OS" = linux ]; then
    for ks_x; do shift; [ -r "$KS_PROC/$ks_x/fd" ] && set -- "$@" "$KS_PROC/$ks_x/fd"; done
    [ $# -gt 0 ] || return 0
    ks_find_proc "$@" -mindepth 1 -maxdepth 1 \( -lname "$ks_csf/*" -o -lname "$ks_clf/*" \) \
      -printf '%h %l\n' || return 1
    ks_fd_lines "$ks_fo"
  else
    ks_ps=$(printf '%s,' "$@"); ks_ps=${ks_ps%,}
    ks_fo=$(lsof -Fn -p "$ks_ps" 2>/dev/null) || return 1
    ks_ifs2=$IFS
    IFS=$ks_nl
    set -f
    for ks_x in $ks_fo; do
      case $ks_x in p*) ks_fp=${ks_x#p} ;; n*) ks_open_file "$ks_fp" "${ks_x#n}" ;; esac
    done
    set +f
    IFS=$ks_ifs2
  fi
}
# Only the account's own processes are given to find: the shell's look at a process folder costs
# a fraction of find's work on each path it is given, and most processes are other accounts'.
ks_agent_answer() {
  set --
  for ks_x in "$KS_PROC"/[0-9]*; do [ -O "$ks_x" ] && set -- "$@" "$ks_x/exe"; done
  # Never none, which find would read as the working folder: this shell is one of them.
  [ $# -gt 0 ] || set -- "$KS_PROC/$ks_self/exe"
  ks_ans=$(LC_ALL=C find "$@" -maxdepth 0 -user "$ks_uid" -printf '%h %U %l\n' 2>/dev/null |
    LC_ALL=C KS_PROC=$KS_PROC KS_NAMED=$ks_named KS_UID=$ks_uid KS_SELF=$ks_self KS_NUL=$ks_nul KS_PASSED=$ks_passed \
    "$ks_awk" "$KS_AGENTS")
}
# A process that ends while awk reads one of its files makes the read fail, and mawk and gawk
# then end the whole program (status 2): the read is made again, without that process, which
# is gone from the proc folder by then. Status 1 is the program's own verdict.
ks_agents_linux() {
  ks_try=1
  until ks_agent_answer; do
    ks_st=$?
    if [ "$ks_st" -lt 2 ] || [ "$ks_try" -ge 3 ]; then ks_ok=failed; return; fi
    ks_try=$((ks_try + 1))
  done
  ks_ifs=$IFS
  IFS=$ks_nl
  set -f
  set -- $ks_ans
  ks_head=$1
  [ $# -gt 0 ] && shift
  [ $# -gt 0 ] && printf '%s\n' "$@"
  IFS='|'
  set -- $ks_head
  ks_own=$2; ks_codex=$3; ks_passed=$4
  IFS=' '
  set --
  for ks_x in $ks_own; do set -- "$@" "$KS_PROC/$ks_x/cwd"; done
  for ks_x in $ks_codex; do
    if [ -r "$KS_PROC/$ks_x/fd" ]; then
      set -- "$@" "$KS_PROC/$ks_x/fd"
    elif [ -d "$KS_PROC/$ks_x" ]; then
      printf '%s fd unreadable\n' "$ks_x"
    fi
  done
  set +f
  IFS=$ks_ifs
  ks_fdread=1
  [ $# -gt 0 ] || return 0
  ks_find_proc "$@" -maxdepth 1 \( -name cwd -printf 'c %h %l\n' \) -o \
    \( \( -lname "$ks_csf/*" -o -lname "$ks_clf/*" \) -printf 'f %h %l\n' \) || ks_fdread=0
  IFS=$ks_nl
  set -f
  for ks_x in $ks_fo; do
    case $ks_x in
      'c '*)
        ks_x=${ks_x#c }; ks_d=${ks_x%% *}; ks_t=${ks_x#* }
        [ "$ks_t" != "$ks_x" ] && [ -n "$ks_t" ] && printf '%s cwd %s\n' "${ks_d##*/}" "$ks_t" ;;
      'f '*) ks_fdlines=$ks_fdlines${ks_x#f }$ks_nl ;;
    esac
  done
  set +f
  IFS=$ks_ifs
}
ks_agents_darwin() {
  ks_ans=$(TZ=UTC LC_ALL=C ps -A -o pid=,ppid=,uid=,lstart=,comm= 2>/dev/null |
    LC_ALL=C KS_NAMED=$ks_named KS_UID=$ks_uid "$ks_awk" "$ks_darwin_ps") || { ks_ok=failed; return; }
  [ -n "$ks_ans" ] || return 0
  ks_ps=$(printf '%s\n' "$ks_ans" | "$ks_awk" '{ printf "%s%s", (NR > 1 ? "," : ""), $1 }')
  ks_args=$(ps -ww -o pid=,args= -p "$ks_ps" 2>/dev/null)
  # The descriptor field is asked for by name: some lsof builds leave it out of -Fn.
  ks_files=$(lsof -a -d cwd,txt -Ffn -p "$ks_ps" 2>/dev/null)
  ks_ans=$(printf '%s\n' "$ks_ans" "$KS_MARK args" "$ks_args" "$KS_MARK lsof" "$ks_files" |
    LC_ALL=C KS_MARK=$KS_MARK KS_UID=$ks_uid "$ks_awk" "$ks_darwin_join") || { ks_ok=failed; return; }
  ks_ifs=$IFS
  IFS=$ks_nl
  set -f
  set -- $ks_ans
  ks_head=$1
  [ $# -gt 0 ] && shift
  [ $# -gt 0 ] && printf '%s\n' "$@"
  IFS='|'
  set -- $ks_head
  ks_codex=$3
  set +f
  IFS=$ks_ifs
}
ks_section_agent() {
  ks_ctl section agent
  ks_ok=ok; ks_codex=; ks_fdread=0; ks_fdlines=
  if [ "$KS_OS" = linux ]; then ks_agents_linux; else ks_agents_darwin; fi
  ks_agent_ok=$ks_ok
  ks_ctl done "agent $ks_ok"
}
ks_section_fd() {
  ks_ctl section fd
  ks_hot=; ks_ok=ok
  if [ "$ks_agent_ok" != ok ]; then
    # An empty answer would remove every lock the Mac knows to be held.
    ks_ok=failed
  elif [ "$KS_OS" = linux ] && [ "$ks_fdread" = 1 ]; then
    ks_fd_lines "$ks_fdlines"
  elif ! ks_read_fds $ks_codex; then
    ks_hot=
    # A process on its way out has closed its files before it shows as a zombie: one that
    # still looks alive after a failed read is read once more before the section fails.
    for ks_y in $ks_codex; do
      ks_read_fds "$ks_y" || { ks_alive "$ks_y" && ! ks_read_fds "$ks_y" && ks_alive "$ks_y" && ks_ok=failed; }
    done
  fi
  ks_ctl done "fd $ks_ok"
}
ks_darwin_ps='BEGIN { m = split(ENVIRON["KS_NAMED"], a, " "); for (i = 1; i <= m; i++) named[a[i]] = 1; uid = ENVIRON["KS_UID"] }
function has(t) { t = "/" t "/"; return index(t, "/claude/") || index(t, "/codex/") }
NF >= 9 {
  c = $0
  for (i = 1; i <= 8; i++) { sub(/^[ \t]*[^ \t]+/, "", c) }
  sub(/^[ \t]+/, "", c)
  parent[$1] = $2; owner[$1] = $3; start[$1] = $4 " " $5 " " $6 " " $7 " " $8; comm[$1] = c; order[++np] = $1
}
END {
  for (i = 1; i <= np; i++) {
    p = order[i]; b = comm[p]; sub(/.*\//, "", b)
    if (owner[p] != uid) continue
    if (!((p in named) || has(comm[p]) || b == "node")) continue
    chain = ""; q = parent[p]; k = 0
    while (k < 64 && q != "" && q != "0") { chain = chain " " q; k++; if (q == "1") break; q = parent[q] }
    printf "%s %s %s|%s|%s\n", p, parent[p], start[p], chain, owner[p]
  }
}'
ks_darwin_join='function has(t) { t = "/" t "/"; return index(t, "/claude/") || index(t, "/codex/") }
BEGIN { mark = ENVIRON["KS_MARK"]; part = 0 }
$0 == mark " args" { part = 1; next }
$0 == mark " lsof" { part = 2; next }
part == 0 && $0 != "" {
  split($0, f, "|"); split(f[1], w, " "); p = w[1]
  proc[p] = substr(f[1], length(p) + 2); chain[p] = f[2]; order[++np] = p
}
part == 1 && $0 != "" {
  s = $0; sub(/^[ \t]+/, "", s); q = s; sub(/[ \t].*/, "", q); a = substr(s, length(q) + 1)
  sub(/^[ \t]+/, "", a); sub(/[ \t]+$/, "", a); args[q] = a; listed[q] = 1
}
part == 2 && /^p/ { lp = substr($0, 2); kind = "" }
part == 2 && /^f/ { kind = substr($0, 2) }
part == 2 && /^n/ {
  if (kind == "cwd" && !(lp in cwd)) cwd[lp] = substr($0, 2)
  if (kind == "txt" && !(lp in exe)) exe[lp] = substr($0, 2)
}
END {
  for (i = 1; i <= np; i++) {
    p = order[i]; first = args[p]; sub(/ .*/, "", first)
    if (!(p in listed) || !(has(exe[p]) || has(first))) continue
    out[++m] = p " proc " proc[p]
    if (p in exe) out[++m] = p " exe " exe[p]
    if (p in cwd) out[++m] = p " cwd " cwd[p]
    out[++m] = p " args " args[p]
    out[++m] = p " chain" chain[p]
    t = "/" exe[p] "/ /" first "/"
    if (index(t, "/codex/")) codex = codex " " p
  }
  printf "ctl||%s|\n", codex
  for (i = 1; i <= m; i++) print out[i]
}'
)SH";
}

// Reads the lines of one find over the proc folder ("/proc/PID UID EXE-TARGET"), picks the agent
// processes and prints a "ctl|own|codex|passed" line, then each agent's proc, exe, args and
// chain lines.
std::string_view agentProgram() {
    // RS becomes NUL only in END, after find's newline-separated lines are read; cmdline then gets
    // one argument per getline. stat_rest drops pid and name, so f[1] is the state, f[2] the
    // parent and f[20] the start time. A candidate is kept only if its exe or first command word
    // has a claude or codex path component. A process with an unreadable exe and another name goes
    // into newpassed, which spares reading its comm next tick. Process 900 under 412 under 1 gets
    // the chain " 412 1"; 64 steps is the limit. An empty ps answer counts only if ps can still
    // report this shell.
    return R"AWK(function has(t) { t = "/" t "/"; return index(t, "/claude/") || index(t, "/codex/") }
function is_codex(t) { return index("/" t "/", "/codex/") }
function first_line(f,   line, ok, nl) {
  line = ""; got = 0
  if ((getline line < f) > 0) got = 1
  close(f)
  nl = index(line, "\n"); if (nl) line = substr(line, 1, nl - 1)
  return line
}
function stat_rest(p,   line, i) {
  line = first_line(proc "/" p "/stat")
  if (line == "") return ""
  while ((i = index(line, ") ")) > 0) line = substr(line, i + 2)
  return line
}
function parent_of(p,   r, f) {
  if (p in pcache) return pcache[p]
  r = stat_rest(p); if (r == "") { pcache[p] = ""; return "" }
  split(r, f, " "); pcache[p] = f[2]; return f[2]
}
function cmdline(p,   f, w, words, m, i, s) {
  f = proc "/" p "/cmdline"; m = 0
  while ((getline w < f) > 0) words[++m] = w
  close(f)
  while (m > 0 && words[m] == "") m--
  s = ""
  for (i = 1; i <= m; i++) s = s (i > 1 ? " " : "") words[i]
  gsub(/[\001-\037\177]/, "?", s)
  return s
}
BEGIN {
  proc = ENVIRON["KS_PROC"]; uid = ENVIRON["KS_UID"]; self = ENVIRON["KS_SELF"]; nul = ENVIRON["KS_NUL"] == "1"
  m = split(ENVIRON["KS_NAMED"], lst, " "); for (i = 1; i <= m; i++) named[lst[i]] = 1
  m = split(ENVIRON["KS_PASSED"], lst, " "); for (i = 1; i <= m; i++) passed[lst[i]] = 1
  pl = length(proc) + 1; np = 0
}
substr($0, 1, pl) == proc "/" {
  rest = substr($0, pl + 1); s = index(rest, " "); if (!s) next
  p = substr(rest, 1, s - 1); if (p !~ /^[0-9]+$/ || (p in owner)) next
  rest = substr(rest, s + 1); s = index(rest, " ")
  if (s) { u = substr(rest, 1, s - 1); x = substr(rest, s + 1) } else { u = rest; x = "" }
  owner[p] = u; exe[p] = x; order[++np] = p
}
END {
  if (!np) exit 1
  if (nul) RS = "\0"
  nc = 0; newpassed = ""
  for (i = 1; i <= np; i++) {
    p = order[i]
    if (owner[p] != uid) continue
    cand = (p in named) || has(exe[p])
    if (!cand) {
      if (exe[p] == "" && (p in passed)) { newpassed = newpassed " " p; continue }
      name = first_line(proc "/" p "/comm")
      if (name == "claude" || name == "codex" || name == "node") cand = 1
      else if (exe[p] == "" && got) newpassed = newpassed " " p
    }
    if (cand) cands[++nc] = p
  }
  if (!nul && nc) {
    list = ""
    for (i = 1; i <= nc; i++) list = list (i > 1 ? "," : "") cands[i]
    cmd = "ps -ww -o pid=,args= -p " list " 2>/dev/null"; printed = 0
    while ((cmd | getline line) > 0) {
      printed = 1; sub(/^[ \t]+/, "", line); q = line; sub(/[ \t].*/, "", q)
      a = substr(line, length(q) + 1); sub(/^[ \t]+/, "", a); sub(/[ \t]+$/, "", a); args[q] = a
    }
    close(cmd)
    if (!printed) {
      cmd = "ps -o pid= -p " self " 2>/dev/null"; line = ""
      cmd | getline line; close(cmd)
      if (line !~ /[0-9]/) exit 1
    }
  }
  own = ""; codex = ""; m = 0
  for (i = 1; i <= nc; i++) {
    p = cands[i]
    a = nul ? cmdline(p) : args[p]
    first = a; sub(/ .*/, "", first)
    if (!has(exe[p]) && !has(first)) continue
    r = stat_rest(p); if (r == "") continue
    split(r, f, " ")
    out[++m] = p " proc " f[2] " " f[20]
    if (exe[p] != "") out[++m] = p " exe " exe[p]
    if (a != "") out[++m] = p " args " a
    chain = ""; q = f[2]; k = 0
    while (k < 64 && q != "" && q != "0") { chain = chain " " q; k++; if (q == "1") break; q = parent_of(q) }
    out[++m] = p " chain" chain
    own = own " " p
    if (is_codex(exe[p]) || is_codex(first)) codex = codex " " p
  }
  printf "ctl|%s|%s|%s\n", own, codex, newpassed
  for (i = 1; i <= m; i++) print out[i]
}
)AWK";
}

}  // namespace kestrow::WatchChannelScriptText
