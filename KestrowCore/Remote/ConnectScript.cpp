/*
 * Builds one POSIX shell script that probes a machine and prints its findings as tab-separated
 * records, and keeps what is needed to read the answer. make() joins three pieces whose order
 * matters: assignments of the caller's values, the generated function ks_unstage_all, and the
 * fixed text that reads those variables and calls that function. The markers put around the
 * captured environments stay in the returned object and report() passes them on, so an answer is
 * read through the object whose script produced it.
 */
#include "KestrowCore/Remote/ConnectScript.h"

#include "KestrowCore/Remote/MachineFiles.h"
#include "KestrowModel/RemoteStagingFile.h"

#include <algorithm>

namespace kestrow {

namespace {

// The fixed part of the script. Every probe discards its error output: a missing tool gives the
// empty or negative value of its record, never a failed script.
//
// Each command substitution and pipeline costs the machine a process, and a connect waits for all
// of them: values the shell can read itself are read with its own `read` and parameter
// expansions, and lookups are gathered into one substitution each.
constexpr const char* fixedText = R"KS(ks_nl='
'
ks_rec() { printf '%s\t%s\n' "$1" "$2"; }
ks_b64() { base64 | tr -d '\n'; }
ks_text() {
  case "$2" in
  *"$ks_tab"* | *"$ks_nl"* | *"$ks_cr"* | b64:*) printf '%s\tb64:%s\n' "$1" "$(printf '%s' "$2" | ks_b64)" ;;
  *) ks_rec "$1" "$2" ;;
  esac
}
ks_os=$(uname -s 2>/dev/null)
case "$ks_os" in
Linux) ks_os=linux ;;
Darwin) ks_os=darwin ;;
esac
ks_rec os "$ks_os"
ks_uid=$(id -u 2>/dev/null)
ks_id=
case "$ks_os" in
linux)
  ks_hw=
  { IFS= read -r ks_hw || :; } 2>/dev/null </etc/machine-id
  [ -n "$ks_hw" ] || { IFS= read -r ks_hw || :; } 2>/dev/null </var/lib/dbus/machine-id
  [ -n "$ks_hw" ] && [ -n "$ks_uid" ] && ks_id="linux:$ks_hw:uid:$ks_uid" ;;
darwin)
  ks_hw=$(ioreg -rd1 -c IOPlatformExpertDevice 2>/dev/null | awk -F'"' '$2 == "IOPlatformUUID" { print $4; exit }')
  [ -n "$ks_hw" ] && [ -n "$ks_uid" ] && ks_id="darwin:$ks_hw:uid:$ks_uid" ;;
esac
ks_rec identity "$ks_id"
if [ "$KS_MODE" = connect ] && [ "$ks_id" != "$KS_EXPECT" ]; then
  ks_rec end ok
  exit 0
fi
if [ "$ks_os" = darwin ]; then
  ks_name="$(sw_vers -productName 2>/dev/null) $(sw_vers -productVersion 2>/dev/null)"
elif [ -r /etc/os-release ]; then
  ks_name=
  while IFS= read -r ks_l || [ -n "$ks_l" ]; do
    case "$ks_l" in
    PRETTY_NAME=*) ks_name=${ks_l#PRETTY_NAME=} ;;
    esac
  done </etc/os-release
  ks_name=${ks_name#\"}
  ks_name=${ks_name%\"}
else
  ks_name=
fi
ks_text os-name "$ks_name"
ks_cmds=$(for ks_t in find awk env sed rm; do command -v "$ks_t" 2>/dev/null || echo; done; echo .)
{
  IFS= read -r ks_find
  IFS= read -r ks_awkp
  IFS= read -r ks_envp
  IFS= read -r ks_sedp
  IFS= read -r ks_rmp
} <<KS_FOUND_END
$ks_cmds
KS_FOUND_END
ks_ul=bsd
case "$(readlink "$ks_find" 2>/dev/null)" in
*busybox*) ks_ul=busybox ;;
*) [ "$(find / -maxdepth 0 -printf x 2>/dev/null)" = x ] && ks_ul=gnu ;;
esac
ks_rec userland "$ks_ul"
if [ "$ks_os" = linux ]; then
  ks_rec pid-namespace "$(readlink /proc/self/ns/pid 2>/dev/null)"
  ks_bt=
  while read -r ks_k ks_v ks_rest; do
    if [ "$ks_k" = btime ]; then
      ks_bt=$ks_v
      break
    fi
  done </proc/stat
  ks_rec boot-time "$ks_bt"
  ks_rec clock-ticks "$(getconf CLK_TCK 2>/dev/null)"
fi
ks_rec now "$(date +%s)"
ks_text home "$HOME"
ks_text shell "$SHELL"
ks_user=$(id -un 2>/dev/null)
ks_text user "$ks_user"
ks_awkv=$(awk --version </dev/null 2>&1)
ks_awkv=${ks_awkv%%"$ks_nl"*}
case "$ks_awkv" in
*"GNU Awk"*) ks_awk=gawk ;;
*"awk version"*) ks_awk=bsd ;;
*)
  ks_awkv=$(awk -W version </dev/null 2>&1)
  ks_awkv=${ks_awkv%%"$ks_nl"*}
  case "$ks_awkv" in
  *mawk*) ks_awk=mawk ;;
  *BusyBox*) ks_awk=busybox ;;
  *) ks_awk=unknown ;;
  esac ;;
esac
ks_rec awk "$ks_awk"
ks_text awk-path "$ks_awkp"
ks_text awk-version "$ks_awkv"
if stat -c %i / >/dev/null 2>&1; then
  ks_rec stat gnu
elif stat -f %i / >/dev/null 2>&1; then
  ks_rec stat bsd
else
  ks_rec stat unknown
fi
ks_text tool-env "$ks_envp"
ks_text tool-sed "$ks_sedp"
ks_text tool-rm "$ks_rmp"
ks_e=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
ks_dg=
ks_o=$(sha256sum </dev/null 2>/dev/null)
if [ "${ks_o%% *}" = "$ks_e" ]; then
  ks_dg=sha256sum
else
  ks_o=$(openssl dgst -sha256 </dev/null 2>/dev/null)
  if [ "${ks_o##* }" = "$ks_e" ]; then
    ks_dg=openssl
  else
    ks_o=$(shasum -a 256 </dev/null 2>/dev/null)
    [ "${ks_o%% *}" = "$ks_e" ] && ks_dg=shasum
  fi
fi
ks_rec file-digest "$ks_dg"
if [ "$(realpath -- / 2>/dev/null)" = / ]; then
  ks_rec file-resolve realpath
elif [ "$(readlink -f -- / 2>/dev/null)" = / ]; then
  ks_rec file-resolve readlink
else
  ks_rec file-resolve ''
fi
if [ "$(realpath -m -z -- /kestrow-nowhere/x 2>/dev/null | tr '\000' '\n')" = /kestrow-nowhere/x ]; then
  ks_rec file-realpath-m yes
else
  ks_rec file-realpath-m no
fi
ks_bf=
for ks_f in -d -D --decode; do
  if [ "$(printf 'YQ==\n' | base64 "$ks_f" 2>/dev/null)" = a ]; then
    ks_bf=$ks_f
    break
  fi
done
ks_rec file-base64 "$ks_bf"
case "$(cp --version 2>/dev/null)" in
*"GNU coreutils"*) ks_rec file-cp gnu ;;
*uutils*) ks_rec file-cp uutils ;;
*) ks_rec file-cp other ;;
esac
case "$(mv --version 2>/dev/null)" in
*"GNU coreutils"* | *uutils*) ks_rec file-mv-t yes ;;
*) ks_rec file-mv-t no ;;
esac
if [ "$(printf 'a\000b\000' | head -z -n 1 2>/dev/null | tr '\000' x)" = ax ]; then
  ks_rec file-head-z yes
else
  ks_rec file-head-z no
fi
ks_sshd() {
  [ "$2" -lt 8 ] && [ -r "$1" ] || return 0
  awk '{ sub(/#.*/, ""); gsub(/=/, " "); if (NF == 0) next; k = tolower($1)
         if (k == "maxsessions") print "max", $2
         else if (k == "match") print "match"
         else if (k == "include") for (i = 2; i <= NF; i++) print "include", $i }' "$1" 2>/dev/null |
    while read -r ks_k ks_v; do
      if [ "$ks_k" = include ]; then
        case "$ks_v" in
        /*) ;;
        *) ks_v="${KS_SSHD%/*}/$ks_v" ;;
        esac
        for ks_inc in $ks_v; do
          [ -f "$ks_inc" ] && ks_sshd "$ks_inc" $(($2 + 1))
        done
      else
        printf '%s %s\n' "$ks_k" "$ks_v"
      fi
    done
}
ks_maxof() {
  awk '$1 == "match" { seen = 1; next }
       $1 == "max" { v = $2; if (v !~ /^[0-9]+$/) next
                     if (!seen) { if (g == "") g = v } else if (m == "" || v + 0 < m + 0) m = v }
       END { if (g == "" && m != "") g = 10
             if (m != "" && m + 0 < g + 0) print m; else print g }'
}
ks_rec max-sessions "$(ks_sshd "$KS_SSHD" 0 | ks_maxof)"
if [ "$ks_os" = linux ] && command -v loginctl >/dev/null 2>&1; then
  ks_kup=$(loginctl show-session -p KillUserProcesses 2>/dev/null)
  ks_kup=${ks_kup#KillUserProcesses=}
  ks_rec logind-kill-user-processes "$ks_kup"
  ks_lin=$(loginctl show-user "$ks_user" -p Linger 2>/dev/null)
  ks_rec logind-linger "${ks_lin#Linger=}"
  if [ "$ks_kup" != yes ]; then
    ks_rec systemd-run skipped
  elif systemd-run --user --scope true >/dev/null 2>&1; then
    ks_rec systemd-run yes
  else
    ks_rec systemd-run no
  fi
fi
case "$XDG_CACHE_HOME" in
/*) ks_cache=$XDG_CACHE_HOME ;;
*) ks_cache=$HOME/.cache ;;
esac
ks_rt=$ks_cache/kestrow/$KS_INSTALL
if [ "$KS_MODE" = look ]; then
  ks_rs=look-only
elif ! (umask 077 && mkdir -p -- "$ks_rt") 2>/dev/null; then
  ks_rs=not-created
elif [ -h "$ks_rt" ]; then
  ks_rs=a-link
elif [ ! -d "$ks_rt" ]; then
  ks_rs=not-a-folder
elif [ -z "$(find "$ks_rt" -prune -user "$ks_uid" 2>/dev/null)" ]; then
  ks_rs=not-owned
elif ! chmod 700 -- "$ks_rt" 2>/dev/null; then
  ks_rs=not-private
else
  ks_rs=ok
fi
ks_text runtime "$ks_rt"
ks_rec runtime-state "$ks_rs"
if [ "$ks_rs" = ok ]; then
  for ks_f in "$ks_rt"/fetch.*.part; do
    if [ -e "$ks_f" ] || [ -h "$ks_f" ]; then rm -f -- "$ks_f"; fi
  done
  for ks_f in "$ks_rt"/.dirs.*.part "$ks_rt"/.files.*.part; do
    ks_h=${ks_f##*/}
    ks_h=${ks_h#.dirs.}
    ks_h=${ks_h#.files.}
    ks_h=${ks_h%.part}
    case "$ks_h" in
    *[!0-9a-f]*) continue ;;
    esac
    if [ ${#ks_h} -eq 32 ] && [ -n "$(find "$ks_f" -prune -mmin +1 2>/dev/null)" ]; then rm -f -- "$ks_f"; fi
  done
  ks_ct=$(mktemp -d "$ks_rt/case.XXXXXX" 2>/dev/null)
  if [ -n "$ks_ct" ]; then
    if : >"$ks_ct/a" 2>/dev/null; then
      if [ -e "$ks_ct/A" ]; then ks_rec file-case-sensitive no; else ks_rec file-case-sensitive yes; fi
    fi
    rm -rf -- "$ks_ct"
  fi
fi
ks_removed=0
ks_gone() {
  case "${1##*/}" in
  .kestrow-save-*.part) ;;
  *) return 0 ;;
  esac
  [ -e "$1" ] || [ -h "$1" ] || return 0
  if [ -z "$(find "$1" -prune -mmin +1 2>/dev/null)" ]; then
    ks_young=1
    return 0
  fi
  rm -rf -- "$1" 2>/dev/null && ks_removed=$((ks_removed + 1))
  return 0
}
ks_unstage() {
  ks_young=
  ks_gone "$1"
  if ks_rp=$(realpath -- "$2" 2>/dev/null && echo x); then
    ks_rp=${ks_rp%x}
    ks_rp=${ks_rp%"$ks_nl"}
    ks_d=${ks_rp%/*}
    [ "$ks_d" != "${1%/*}" ] && ks_gone "$ks_d/${1##*/}"
  fi
  [ -n "$ks_young" ] && printf 'file-staging-kept\tb64:%s\n' "$(printf '%s' "$1" | ks_b64)"
  return 0
}
if [ "$KS_MODE" != look ]; then
  ks_unstage_all
  ks_rec file-staging-removed "$ks_removed"
fi
ks_sh=${SHELL:-/bin/sh}
# Both login shells run at once under one 5 s watchdog, whether or not there is a runtime folder,
# so start-up files that hang cannot hold the connect. Their output goes to files (in the runtime
# folder, else short-lived ones in the temporary folder), not to a pipe that a child they left
# behind would keep open.
ks_capture() {
  if [ "$ks_rs" = ok ]; then
    ks_fi=$ks_rt/connect-ilc.$$
    ks_fl=$ks_rt/connect-lc.$$
  else
    ks_fi=$(mktemp "${TMPDIR:-/tmp}/kestrow-ilc.XXXXXX" 2>/dev/null)
    ks_fl=$(mktemp "${TMPDIR:-/tmp}/kestrow-lc.XXXXXX" 2>/dev/null)
  fi
  if [ -z "$ks_fi" ] || [ -z "$ks_fl" ]; then
    ks_ilc_st=no-file ks_lc_st=no-file ks_ilc= ks_lc=
    rm -f -- "$ks_fi" "$ks_fl" 2>/dev/null
    return 0
  fi
  "$ks_sh" -ilc "$KS_CAPTURE" </dev/null >"$ks_fi" 2>/dev/null &
  ks_pi=$!
  "$ks_sh" -lc "$KS_CAPTURE" </dev/null >"$ks_fl" 2>/dev/null &
  ks_pl=$!
  (sleep 5; kill -9 "$ks_pi" "$ks_pl") </dev/null >/dev/null 2>&1 &
  ks_w=$!
  wait "$ks_pi"
  ks_ilc_st=$?
  wait "$ks_pl"
  ks_lc_st=$?
  kill "$ks_w" 2>/dev/null
  ks_ilc=$(ks_b64 <"$ks_fi")
  ks_lc=$(ks_b64 <"$ks_fl")
  if [ "$ks_ilc_st" = 0 ] && ks_p=$(ks_envvar "$ks_fi" PATH); then
    ks_found=1
    ks_path=$ks_p
  elif [ "$ks_lc_st" = 0 ] && ks_p=$(ks_envvar "$ks_fl" PATH); then
    ks_found=1
    ks_path=$ks_p
  fi
  rm -f -- "$ks_fi" "$ks_fl"
}
# The value of one variable in a captured environment file (NUL-separated, between the markers).
ks_envvar() {
  tr '\000' '\n' <"$1" 2>/dev/null |
    KS_A=$KS_OPEN KS_B=$KS_CLOSE KS_V=$2 awk '
      BEGIN { a = ENVIRON["KS_A"]; b = ENVIRON["KS_B"]; v = ENVIRON["KS_V"] "=" }
      !on { if (length($0) >= length(a) && substr($0, length($0) - length(a) + 1) == a) on = 1; next }
      $0 == b { done = 1; exit }
      !found && substr($0, 1, length(v)) == v { found = 1; value = substr($0, length(v) + 1) }
      END { if (!done) exit 1; if (found) print value }'
}
ks_found=
ks_path=
ks_capture
ks_rec env-ilc-status "$ks_ilc_st"
printf 'env-ilc\tb64:%s\n' "$ks_ilc"
ks_rec env-lc-status "$ks_lc_st"
printf 'env-lc\tb64:%s\n' "$ks_lc"
# The tools on the login's search path when one was captured, else on this shell's; one line each.
ks_tools=$(
  [ -n "$ks_found" ] && [ -n "$ks_path" ] && PATH=$ks_path
  for ks_t in tmux claude codex git; do command -v "$ks_t" 2>/dev/null || echo; done
  echo .
)
{
  IFS= read -r ks_tmux
  IFS= read -r ks_claude
  IFS= read -r ks_codex
  IFS= read -r ks_git
} <<KS_TOOLS_END
$ks_tools
KS_TOOLS_END
ks_text path-tmux "$ks_tmux"
ks_text path-claude "$ks_claude"
ks_text path-codex "$ks_codex"
ks_text path-git "$ks_git"
# Asked only when told to, and never while looking: Codex may write its own files as it starts.
# The chosen Codex, else the one found, says whether its background service runs (a JSON object)
# or not; its answer goes to a file, under a 10 s watchdog, as the login shells' do.
if [ "$KS_CODEX_ASK" = 1 ] && [ "$KS_MODE" = connect ]; then
  ks_cx=$KS_CODEX
  case "$ks_cx" in
  "") ks_cx=$ks_codex ;;
  /*) ;;
  -*) ks_cx= ;;
  *) ks_cx=$([ -n "$ks_found" ] && [ -n "$ks_path" ] && PATH=$ks_path; command -v "$ks_cx" 2>/dev/null) ;;
  esac
  case "$ks_cx" in
  /*)
    if [ "$ks_rs" = ok ]; then
      ks_cf=$ks_rt/connect-codex.$$
    else
      ks_cf=$(mktemp "${TMPDIR:-/tmp}/kestrow-codex.XXXXXX" 2>/dev/null)
    fi
    if [ -n "$ks_cf" ]; then
      (
        [ -n "$ks_found" ] && [ -n "$ks_path" ] && PATH=$ks_path
        exec "$ks_cx" app-server daemon version
      ) </dev/null >"$ks_cf" 2>/dev/null &
      ks_pc=$!
      (sleep 10; kill -9 "$ks_pc") </dev/null >/dev/null 2>&1 &
      ks_w=$!
      wait "$ks_pc"
      ks_cst=$?
      kill "$ks_w" 2>/dev/null
      ks_rec codex-app-server-status "$ks_cst"
      printf 'codex-app-server\tb64:%s\n' "$(ks_b64 <"$ks_cf")"
      rm -f -- "$ks_cf"
    fi ;;
  esac
fi
if infocmp tmux-256color >/dev/null 2>&1; then ks_rec terminfo-tmux-256color yes; else ks_rec terminfo-tmux-256color no; fi
case "$ks_tmux" in
/*) ;;
*) ks_tmux= ;;
esac
if [ -z "$ks_tmux" ]; then
  ks_rec hosted-state no-tmux
else
  ks_text tmux-version "$("$ks_tmux" -V 2>/dev/null)"
  ks_sock=$ks_rt/tmux.sock
  if [ "$KS_MODE" = look ]; then
    ks_rec hosted-state skipped
  elif [ "$ks_rs" != ok ] || [ ! -S "$ks_sock" ]; then
    ks_rec hosted-state no-server
  else
    ks_fmt="#{session_name}$ks_tab#{pane_pid}$ks_tab#{pane_dead}$ks_tab#{pane_dead_status}$ks_tab#{pane_dead_signal}$ks_tab#{session_created}"
    # A "hosted" record per pane of a "ks-" session, with that session's KESTROW_ environment.
    # Asked of tmux once per session and encoded twice per pane, that is a dozen processes a
    # session, which a machine holding many makes every connect wait for; so the environments
    # come from one tmux call and one awk encodes every record. Where either fails (a session
    # went meanwhile, an awk that does not count in bytes) each session is asked on its own.
    # Only a session whose name tmux reads as exactly that session is asked: a last ";" ends
    # tmux's command, ":" and "." name a window and a pane of another.
    ks_plain() {
      case "$1" in
      "" | *[!abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-]*) return 1 ;;
      esac
    }
    # The variables are read as bytes: a value that is not UTF-8 is still a line of its own.
    ks_hosted_each() {
      printf '%s\n' "$ks_panes" | while IFS= read -r ks_line; do
        case "$ks_line" in
        ks-*) ;;
        *) continue ;;
        esac
        ks_s=${ks_line%%"$ks_tab"*}
        ks_plain "$ks_s" || continue
        ks_meta=$("$ks_tmux" -u -S "$ks_sock" show-environment -t "=$ks_s" 2>/dev/null | LC_ALL=C grep '^KESTROW_')
        printf 'hosted\tb64:%s\tb64:%s\n' "$(printf '%s' "$ks_line" | ks_b64)" "$(printf '%s' "$ks_meta" | ks_b64)"
      done
    }
    # A tmux client refuses a command of more than about 16 KiB: the asks go in runs of at most
    # 12 KiB, their answers joined in order.
    ks_ask_run() {
      ks_part=$("$ks_tmux" -u -S "$ks_sock" "$@" </dev/null 2>/dev/null) || return 1
      ks_meta=$ks_meta$ks_part$ks_nl
    }
    ks_hosted_all() {
      set --
      ks_seen=$ks_nl
      ks_meta=
      ks_asked=0
      ks_size=0
      while IFS= read -r ks_line; do
        case "$ks_line" in
        ks-*) ;;
        *) continue ;;
        esac
        ks_s=${ks_line%%"$ks_tab"*}
        ks_plain "$ks_s" || continue
        case "$ks_seen" in
        *"$ks_nl$ks_s$ks_nl"*) continue ;;
        esac
        ks_seen=$ks_seen$ks_s$ks_nl
        if [ "$#" -gt 0 ] && [ $((ks_size + ${#ks_s})) -gt 12000 ]; then
          ks_ask_run "$@" || return 1
          set --
          ks_size=0
        fi
        set -- "$@" show-environment -t "=$ks_s" \; display-message -p "$KS_META_END" \;
        ks_size=$((ks_size + ${#ks_s} + 64))
        ks_asked=1
      done <<KS_PANES
$ks_panes
KS_PANES
      [ "$ks_asked" -eq 0 ] && return 0
      if [ "$#" -gt 0 ]; then ks_ask_run "$@" || return 1; fi
      # The pane lines (each holds a tab), a line without one, then each session's environment
      # ended by its own line, in the order the sessions first appear among the panes.
      ks_out=$(printf '%s\nKS-PANES-END\n%s\n' "$ks_panes" "$ks_meta" | KS_T=$(printf 'a\303\251\001~') KS_E=$KS_META_END LC_ALL=C awk '
        function enc(s,   r, i, n, v) {
          r = ""; n = length(s)
          for (i = 1; i <= n; i += 3) {
            v = ord[substr(s, i, 1)] * 65536
            if (i + 1 <= n) v += ord[substr(s, i + 1, 1)] * 256
            if (i + 2 <= n) v += ord[substr(s, i + 2, 1)]
            r = r substr(b, int(v / 262144) + 1, 1) substr(b, int(v / 4096) % 64 + 1, 1)
            r = r (i + 1 <= n ? substr(b, int(v / 64) % 64 + 1, 1) : "=") (i + 2 <= n ? substr(b, v % 64 + 1, 1) : "=")
          }
          return r
        }
        BEGIN {
          for (i = 1; i < 256; i++) ord[sprintf("%c", i)] = i
          b = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
          if (enc(ENVIRON["KS_T"]) != "YcOpAX4=") { bad = 1; exit 3 }
          part = 1
          e = ENVIRON["KS_E"]
        }
        part == 1 { if ($0 == "KS-PANES-END") part = 2; else panes[++n] = $0; next }
        $0 == e { meta[++blocks] = m; m = ""; k = 0; next }
        /^KESTROW_/ { m = k++ ? m "\n" $0 : $0 }
        END {
          if (bad) exit 3
          for (i = 1; i <= n; i++) {
            line = panes[i]
            if (substr(line, 1, 3) != "ks-") continue
            s = line
            if (index(s, "\t")) s = substr(s, 1, index(s, "\t") - 1)
            if (s !~ /^[A-Za-z0-9_-]+$/) continue
            if (!(s in at)) at[s] = ++d
            if (at[s] > blocks) exit 3
            printf "hosted\tb64:%s\tb64:%s\n", enc(line), enc(meta[at[s]])
          }
          if (d != blocks) exit 3
        }') || return 1
      [ -z "$ks_out" ] || printf '%s\n' "$ks_out"
    }
    if ks_panes=$("$ks_tmux" -u -S "$ks_sock" list-panes -a -F "$ks_fmt" 2>/dev/null); then
      ks_rec hosted-state ok
      ks_hosted_all || ks_hosted_each
    else
      ks_err=$("$ks_tmux" -u -S "$ks_sock" list-panes -a -F "$ks_fmt" 2>&1 >/dev/null)
      case "$ks_err" in
      "no server running on"*) ks_rec hosted-state no-server ;;
      "error connecting to"*"(No such file or directory)"*) ks_rec hosted-state no-server ;;
      *)
        ks_rec hosted-state failed
        ks_text hosted-error "$ks_err" ;;
      esac
    fi
  fi
fi
ks_rec end ok
)KS";

// Decides whether a staged save may be named in the script, where ks_gone runs rm -rf on an entry
// that is old enough. The target matters too: ks_unstage resolves it and looks for the same
// staging name in the folder it really lies in. With path /home/a/.kestrow-save-1.part and target
// /home/a/notes, a link to /srv/n/notes, the script also tries /srv/n/.kestrow-save-1.part.
bool isSafeStagingFile(const RemoteStagingFile& file) {
    auto absoluteWithoutNul = [](const std::string& path) {
        // The empty test comes first because front() on an empty string is undefined. A relative
        // path would depend on the folder the remote shell starts in, and a NUL cannot be part of
        // a shell word.
        return !path.empty() && path.front() == '/' && path.find('\0') == std::string::npos;
    };
    if (!absoluteWithoutNul(file.path) || !absoluteWithoutNul(file.target)) return false;
    // The check above guarantees a slash, so rfind() finds one and the offset is at most the
    // path's length, which substr() accepts: /a/b gives b, and a path ending in a slash gives an
    // empty name.
    return RemoteStagingFile::isStagingName(std::string_view(file.path).substr(file.path.rfind('/') + 1));
}

// The value may hold quotes, spaces or line breaks, while the name goes in bare and must be a
// valid shell variable name. The variables are not exported: a child that needs one gets it with
// its own command, as ks_envvar does with KS_A, KS_B and KS_V for awk.
std::string assignment(const char* name, const std::string& value) {
    return std::string(name) + "=" + RemoteQuoting::singleQuoted(value) + "\n";
}

}  // namespace

// The description is built from installID_ because the parameter has been moved from by then. This
// relies on installID_ being declared before description_, as members are initialised in
// declaration order.
ConnectScript::Refusal::Refusal(std::string installID)
    : installID_(std::move(installID)), description_(installID_ + " is not 12 lowercase hex characters") {}

// Works without contacting the machine; the script itself finds out which tools it can use. Its
// max-sessions record comes from sshdConfig and the files that includes: the smaller of the global
// value and the lowest one under a Match, with 10 standing in for a missing global value. A global
// 20 and a Match value of 5 give 5; a lone Match value of 20 gives 10; no value at all gives an
// empty record. For Codex, a bare command name is looked up on the login's search path, and just
// an absolute result is run.
ConnectScript ConnectScript::make(const std::string& installID, const std::optional<std::string>& codexExecutable,
                                  bool asksCodexAppServer, const Reach& reach,
                                  const std::vector<RemoteStagingFile>& stagingFiles, const std::string& sshdConfig) {
    // The ID becomes the last part of the runtime folder, which the script creates, sets to mode
    // 700 and clears of leftovers. Text with a slash or dots could move that work elsewhere, so a
    // bad ID ends the call before a script exists.
    if (!MachineFiles::isInstallID(installID)) throw Refusal(installID);
    ConnectScript connect;
    // Start-up files may print first, so ks_envvar skips lines until one that ends in this marker.
    // It compares just the end of the line: a start-up file that printed hello without a line
    // break gives hello followed by the marker, and that still counts.
    connect.environmentOpening = RemoteToken::make("KESTROW_ENVIRONMENT_");
    // This one must be a whole line. Without it ks_envvar fails, so a capture that was cut short
    // does not supply the PATH for the tool lookup.
    connect.environmentClosing = RemoteToken::make("KESTROW_ENVIRONMENT_END_");
    // The person's own login shell runs this text and need not be a POSIX shell, so it gets one
    // simple command and /bin/sh does the rest. It is quoted twice: here for the login shell, and
    // again by assignment() for the script around it. env -0 ends each variable with a NUL because
    // values may hold line breaks; once ks_envvar has turned the NULs into line breaks, the
    // closing marker also starts a line of its own.
    const std::string capture = RemoteQuoting::terminalCommandLine(
        {"/bin/sh", "-c",
         "echo " + connect.environmentOpening + "; /usr/bin/env -0; echo " + connect.environmentClosing});
    // A connect compares identities before it makes or removes anything. On a mismatch the script
    // prints the os and identity records, then end ok, and exits with 0, so the reader gets a
    // complete answer showing another identity. Looking has no identity to compare, and skips the
    // staged saves, the Codex question and the list of tmux sessions.
    const bool connecting = reach.kind == Reach::Kind::connect;
    // ks_text compares a value with ks_tab, ks_cr and ks_nl to see whether it would break a
    // record: a, tab, b is sent as b64:YQli. A value that already starts with b64: is encoded too,
    // so the reader can tell the forms apart. KS_SSHD also gives the folder for relative Include
    // lines, which are followed up to seven levels deep. An empty KS_CODEX means that no choice
    // was made and the codex found is asked.
    std::string body = assignment("ks_tab", "\t") + assignment("ks_cr", "\r") + assignment("KS_MODE", connecting ? "connect" : "look") +
                       assignment("KS_EXPECT", connecting ? reach.expecting : "") + assignment("KS_INSTALL", installID) +
                       assignment("KS_OPEN", connect.environmentOpening) +
                       assignment("KS_CLOSE", connect.environmentClosing) + assignment("KS_CAPTURE", capture) +
                       assignment("KS_SSHD", sshdConfig) + assignment("KS_CODEX_ASK", asksCodexAppServer ? "1" : "0") +
                       assignment("KS_CODEX", codexExecutable.value_or("")) +
                       assignment("KS_META_END", RemoteToken::make("KS_META_END_"));
    // The saves differ per call and the fixed text does not, so they go into a function that the
    // fixed text calls once the runtime folder has been dealt with. ks_unstage is defined further
    // down in the script; that works because a shell looks up a command when it runs it, not when
    // it reads the definition.
    body += "ks_unstage_all() {\n";
    // On the machine, an entry that passes find's -mmin +1 test is deleted and counted in
    // file-staging-removed. A younger one may belong to a save still under way, so it stays and
    // its path is reported in a file-staging-kept record.
    for (const RemoteStagingFile& file : stagingFiles) {
        // A bad entry is dropped without an error, unlike a bad install ID, so it does not prevent
        // the connect. The report then neither counts it as removed nor names it as kept.
        if (!isSafeStagingFile(file)) continue;
        // The order matters: ks_unstage takes the staged path as $1, whose last part is also the
        // name it looks for beside the resolved target, and the target as $2. A line break at the
        // end of a target survives as well: the script adds an x after realpath's output, then
        // cuts off that x and a single line break, because a command substitution would drop them
        // all.
        body += "  ks_unstage " + RemoteQuoting::singleQuoted(file.path) + " " + RemoteQuoting::singleQuoted(file.target) +
                "\n";
    }
    // The colon does nothing and succeeds. A shell function with an empty body is a syntax error,
    // which is what an empty list, or one whose entries were all skipped, would give.
    body += "  :\n}\n";
    // What precedes the fixed text must end in a line break, as it starts with an assignment.
    // ks_hosted_all cuts its tmux calls by size: with names of 36 characters each session adds 36
    // + 64 = 100, so 120 sessions fit in one call and the next starts another, since 12000 + 36 is
    // above 12000. Its awk first encodes a known sample and gives up on a wrong result;
    // ks_hosted_each then asks session by session.
    body += fixedText;
    // The script gets a token of its own, apart from the environment markers. body is moved from
    // here and must not be read afterwards. Both ways out of the fixed text print end ok last, so
    // an answer without that record was cut short.
    connect.script = RemoteScript::make(std::move(body), RemoteToken::make("KESTROW_"));
    return connect;
}

// The env-ilc and env-lc records carry the captured files whole in base64, start-up output and
// markers included, so the reader needs both environment markers to find the variables after
// decoding. Nothing changes in this object, so more than one output of the same script can be
// read.
RemoteConnectReport ConnectScript::report(const Bytes& output) const {
    return RemoteConnectReport::read(output, script.startMark, environmentOpening, environmentClosing);
}

}  // namespace kestrow
