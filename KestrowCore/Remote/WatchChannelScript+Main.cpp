/*
 * Supplies the shell text of a watcher that prints one snapshot per tick and pipes it into the awk
 * program held in KS_DIFF. The sections share plain shell variables and hand results forward:
 * small and pid collect process ids in ks_named for the agent section, while the session ids from
 * small and the ks_hot list from fd tell a light file section what to look at. A section closes
 * with a done line carrying ok or failed, which separates an empty answer from one that could not
 * be read. The start lines choose the awk and set the loop going.
 */
#include "KestrowCore/Remote/WatchChannelScriptText.h"

namespace kestrow::WatchChannelScriptText {

// Control lines ("$KS_MARK word argument") frame the snapshot for the diff program; everything
// else a section prints is one of its data lines.
std::string mainProgram() {
    // With KS_FULL_EVERY at 30, ticks 1, 31 and 61 are full; until a full file section has
    // succeeded, ks_seen_full stays 0 and the next tick is full again. ks_passed is emptied on
    // full ticks and on ticks 1, 6, 11, so processes skipped meanwhile are looked at anew. A small
    // file named 4182.json puts 4182 into ks_named. The file section must follow fd, which empties
    // and refills ks_hot. In the pane section a second tmux run fetches the error text the first
    // one discarded; if that run succeeds, the section still fails, because the first output may
    // be partial.
    return R"SH(ks_ctl() { printf '%s %s %s\n' "$KS_MARK" "$1" "$2"; }
ks_has() { case /$1/ in */claude/*|*/codex/*) return 0 ;; esac; return 1; }
ks_is_codex() { case /$1/ in */codex/*) return 0 ;; esac; return 1; }
ks_escape() {
  case $1 in
    *[][*?\\]*) ks_e=$(printf '%s\n' "$1" | LC_ALL=C sed 's/[][*?\\]/\\&/g') ;;
    *) ks_e=$1 ;;
  esac
}
ks_physical() { if cd -P "$1" 2>/dev/null; then ks_r=$PWD; cd /; else ks_r=$1; fi; }
ks_say_root() { ks_physical "$1"; [ "$ks_r" = "$1" ] || ks_ctl resolved "$1$ks_tab$ks_r"; }
ks_roots() {
  ks_root_patterns
  ks_physical "$KS_CODEX_SESSIONS"; ks_cs=$ks_r
  [ "$ks_cs" = "$KS_CODEX_SESSIONS" ] || ks_ctl resolved "$KS_CODEX_SESSIONS$ks_tab$ks_cs"
  ks_physical "$KS_CODEX_LOCKS"; ks_cl=$ks_r
  [ "$ks_cl" = "$KS_CODEX_LOCKS" ] || ks_ctl resolved "$KS_CODEX_LOCKS$ks_tab$ks_cl"
  if [ "$ks_cs" != "$ks_cs_was" ]; then ks_escape "$ks_cs"; ks_csf=$ks_e; ks_cs_was=$ks_cs; fi
  if [ "$ks_cl" != "$ks_cl_was" ]; then ks_escape "$ks_cl"; ks_clf=$ks_e; ks_cl_was=$ks_cl; fi
}
# 0: a folder to look in; 1: not there; 2: cannot be told. A folder found absent is not asked
# about again, with no process, until [ -d ] finds it.
ks_look() {
  if [ -d "$1" ]; then
    case $ks_absent in *"$ks_nl$1$ks_nl"*) ks_absent=$ks_nl ;; esac
    return 0
  fi
  case $ks_absent in *"$ks_nl$1$ks_nl"*) return 1 ;; esac
  [ -e "$1" ] && return 1
  ks_err=$(LC_ALL=C ls -d "$1/." 2>&1 >/dev/null) && return 0
  case $ks_err in *"No such file or directory"*) ks_absent=$ks_absent$1$ks_nl; return 1 ;; esac
  return 2
}
ks_dir() {
  ks_look "$1"; ks_l=$?
  [ "$ks_l" = 1 ] && return 1
  if [ "$ks_l" = 0 ] && [ -r "$1" ] && [ -x "$1" ]; then ks_ctl folder "$1"; return 0; fi
  ks_ctl denied "$1"
  return 1
}
# The first line of a file into ks_v; fails only when the file cannot be opened.
ks_first_line() { ks_v=; { IFS= read -r ks_v || :; } <"$1" 2>/dev/null; }
# The whole file into ks_c, a line feed after each line.
ks_whole() {
  ks_c=
  { while IFS= read -r ks_line || [ -n "$ks_line" ]; do ks_c=$ks_c$ks_line$ks_nl; done; } <"$1" 2>/dev/null
}
ks_small_in() {
  ks_look "$1"; ks_l=$?
  [ "$ks_l" = 1 ] && return 0
  if [ "$ks_l" != 0 ] || [ ! -r "$1" ] || [ ! -x "$1" ]; then ks_ctl denied "$1"; return 0; fi
  ks_ctl folder "$1"
  for ks_f in "$1"/*; do
    ks_b=${ks_f##*/}
    case $ks_b in $2) ;; *) continue ;; esac
    [ -f "$ks_f" ] || continue
    if ks_whole "$ks_f"; then
      printf '%s small %s\n%s%s end \n' "$KS_MARK" "$ks_f" "$ks_c" "$KS_MARK"
      ks_id=
      case $ks_c in
        *'"sessionId":"'*) ks_id=${ks_c#*'"sessionId":"'} ;;
        *'"sessionId": "'*) ks_id=${ks_c#*'"sessionId": "'} ;;
      esac
      ks_id=${ks_id%%'"'*}
      case $ks_id in ''|*[!A-Za-z0-9-]*) ;; *) ks_ids=$ks_ids$ks_id$ks_nl ;; esac
      ks_p=${ks_b%%.*}
      case $ks_p in ''|*[!0-9]*) ;; *) ks_named="$ks_named $ks_p" ;; esac
    elif [ -e "$ks_f" ]; then
      if [ -r "$ks_f" ]; then ks_ok=failed; else ks_ctl denied "$ks_f"; fi
    fi
  done
}
ks_section_small() {
  ks_ctl section small; ks_ok=ok
  ks_ids=; ks_named=
  ks_small_patterns
  ks_ctl done "small $ks_ok"
}
ks_section_pid() {
  ks_ctl section pid; ks_ok=ok
  if [ -n "$KS_RUNTIME" ]; then
    ks_lf=$KS_RUNTIME/launches
    ks_look "$ks_lf"; ks_l=$?
    if [ "$ks_l" = 0 ]; then
      if [ -r "$ks_lf" ] && [ -x "$ks_lf" ]; then
        for ks_f in "$ks_lf"/*/pid; do
          [ -f "$ks_f" ] || continue
          if ! ks_first_line "$ks_f"; then
            [ -e "$ks_f" ] && ks_ok=failed
            continue
          fi
          case $ks_v in
            ''|*[!0-9]*) ;;
            *) ks_d=${ks_f%/pid}; printf '%s %s\n' "${ks_d##*/}" "$ks_v"; ks_named="$ks_named $ks_v" ;;
          esac
        done
      else
        ks_ok=failed
      fi
    elif [ "$ks_l" = 2 ]; then
      ks_ok=failed
    fi
  fi
  ks_ctl done "pid $ks_ok"
}
ks_panes() {
  "$KS_TMUX" -u -S "$ks_sock" list-panes -a -F \
    '#{pane_id} #{pane_pid} #{pane_dead} #{pane_dead_status} #{pane_dead_signal} #{session_name}'
}
ks_section_pane() {
  ks_ctl section pane; ks_ok=ok
  if [ -n "$KS_TMUX" ] && [ -n "$KS_RUNTIME" ]; then
    ks_sock=$KS_RUNTIME/tmux.sock
    if [ -e "$ks_sock" ]; then
      if ! ks_panes 2>/dev/null; then
        # Only tmux's own words for "no server" may end every session held there.
        if ks_err=$(ks_panes 2>&1 >/dev/null); then
          ks_ok=failed
        else
          case $ks_err in
            "no server running on"*) ;;
            "error connecting to"*"(No such file or directory)"*) ;;
            *) ks_ok=failed ;;
          esac
        fi
      fi
    else
      ks_look "$KS_RUNTIME"; ks_l=$?
      if [ "$ks_l" = 0 ]; then
        [ -x "$KS_RUNTIME" ] || ks_ok=failed
      elif [ "$ks_l" = 2 ]; then
        ks_ok=failed
      fi
    fi
  fi
  ks_ctl done "pane $ks_ok"
}
# A transcript moved into place keeps the time it was written at, which a light tick never
# looks at unless its session is known: the folder it lands in changes its time, and the
# transcripts of a folder whose time moved since the last tick are looked at.
ks_look_transcript_folders() {
  ks_tf_was=$ks_tf; ks_tf=
  [ -n "$KS_TRANSCRIPTS" ] || return 0
  ks_tf=$ks_nl$(ks_transcript_folders 2>/dev/null)$ks_nl
}
ks_hot_in_moved_folders() {
  [ -n "$ks_tf_was" ] || return 0
  for ks_e in $ks_tf; do
    case $ks_tf_was in *"$ks_nl$ks_e$ks_nl"*) continue ;; esac
    ks_d=${ks_e#* }
    set +f
    for ks_f in "$ks_d"/*.jsonl; do ks_hot=$ks_hot$ks_f$ks_nl; done
    set -f
  done
}
ks_section_file() {
  ks_ctl section file; ks_ok=ok
  ks_look_transcript_folders
  if [ "$ks_full" = 1 ]; then
    ks_full_patterns
  else
    ks_ifs=$IFS
    IFS=$ks_nl
    set -f
    if [ -n "$KS_TRANSCRIPTS" ]; then
      for ks_id in $ks_ids; do set +f; ks_transcript_of "$ks_id"; set -f; done
      ks_hot_in_moved_folders
    fi
    set --
    for ks_f in $ks_hot; do
      [ -f "$ks_f" ] && [ ! -h "$ks_f" ] && set -- "$@" "$ks_f"
    done
    set +f
    IFS=$ks_ifs
    if [ $# -gt 0 ]; then ks_list_files "$@" 2>/dev/null || ks_ok=failed; fi
  fi
  ks_file_ok=$ks_ok
  ks_ctl done "file $ks_ok"
}
ks_main() {
  ks_nl='
'
  ks_tab=$(printf '\t')
  ks_cr=$(printf '\r')
  ks_uid=$(id -u)
  ks_self=$$
  ks_nul=0
  if [ "$KS_OS" = linux ] &&
    [ "$(printf 'a\000b\000' | "$ks_awk" 'BEGIN { RS = "\0" } END { print NR }' 2>/dev/null)" = 2 ]; then
    ks_nul=1
  fi
  ks_tick=0; ks_seen_full=0; ks_absent=$ks_nl
  ks_cs_was=; ks_cl_was=; ks_csf=; ks_clf=; ks_passed=; ks_hot=; ks_tf=
  ks_watch_start
  cd /
  while :; do
    ks_tick=$((ks_tick + 1))
    ks_full=0
    if [ "$KS_ONCE" != 1 ]; then
      if [ "$ks_seen_full" = 0 ] || [ $(((ks_tick - 1) % KS_FULL_EVERY)) = 0 ]; then ks_full=1; fi
    fi
    if [ "$ks_full" = 1 ] || [ $(((ks_tick - 1) % 5)) = 0 ]; then ks_passed=; fi
    ks_ctl begin "$ks_full"
    ks_roots
    ks_section_small
    ks_section_pid
    ks_section_pane
    ks_section_agent
    ks_section_fd
    ks_section_file
    [ "$KS_ONCE" = 1 ] || ks_section_watched
    ks_ctl tick
    [ "$ks_full" = 1 ] && [ "$ks_file_ok" = ok ] && ks_seen_full=1
    [ "$KS_ONCE" = 1 ] && break
    sleep "$KS_INTERVAL"
  done
}
)SH";
}

// These lines have to come after the function definitions, because they call ks_main at once.
// ks_awk is set ahead of the pipeline so that ks_main, running as one side of it, inherits the
// value for its own awk calls. mawk replaces KS_AWK only when KS_PREFER_MAWK is 1 and command -v
// yields an executable file; on a computer without mawk the assignment fails, the condition is
// false and KS_AWK stands.
std::string startLines() {
    // mawk reads a pipe in blocks unless given -W interactive, so without it a finished snapshot
    // could sit in the buffer until later ticks filled it. The test searches the version answer,
    // not the path, because a command called plain awk may be mawk; its input is /dev/null so that
    // an awk which ignores the option cannot wait on or consume the script's own input. KS_MARK is
    // repeated before the command because a plain shell assignment does not reach a child's
    // environment.
    return R"SH(ks_awk=$KS_AWK
if [ "$KS_PREFER_MAWK" = 1 ] && ks_m=$(command -v mawk 2>/dev/null) && [ -x "$ks_m" ]; then ks_awk=$ks_m; fi
case $("$ks_awk" -W version 2>&1 </dev/null) in
  *mawk*) ks_main | LC_ALL=C KS_MARK=$KS_MARK "$ks_awk" -W interactive "$KS_DIFF" ;;
  *) ks_main | LC_ALL=C KS_MARK=$KS_MARK "$ks_awk" "$KS_DIFF" ;;
esac
)SH";
}

}  // namespace kestrow::WatchChannelScriptText
