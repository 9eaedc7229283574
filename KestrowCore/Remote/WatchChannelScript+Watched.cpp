/*
 * Reports on watched folders and files while spawning as little as possible. ks_watch_start must
 * run once before the loop, since the looks of earlier ticks live in shell variables. Each tick
 * reads both lists, rebuilds the watch set if a generation or read result changed, runs one stat
 * and compares its text with the last. If that differs, or a forced turn is due, folders and then
 * files are walked, with their output collected in strings and printed once the walk is over. The
 * looks kept at the end decide what the next tick may skip.
 */
#include "KestrowCore/Remote/WatchChannelScriptText.h"

namespace kestrow::WatchChannelScriptText {

// The folders and files that windows watch, from the "dirs" and "files" lists in the runtime
// folder. One stat process looks at all of them each tick; a folder is listed only when its look
// moved since it was last listed (or its forced turn comes), and a tick whose looks all stand
// says only "same".
std::string watchedSections() {
    // ks_next_look relies on stat answering in ks_wpaths order, folders before files, the order
    // both loops walk; a path without a line leaves the next line for a later path. With
    // KS_FULL_EVERY at 30, a folder whose number is 1 is listed when changed and by force on ticks
    // 1, 31, 61. A larger number, 2 or 50 alike, waits for ticks 1, 6, 11 and is forced on 1 and
    // 151. A change seen before its turn sets ks_pending, which keeps ks_wsame at 0. A generation
    // below KS_LISTS_SINCE keeps its number but loses its entries.
    return R"SH(ks_watch_start() {
  ks_dirs_gen=; ks_dirs_lines=; ks_files_gen=; ks_files_lines=
  ks_wkey=; ks_wdirs=; ks_wfiles=; ks_wpaths=
  ks_stprev=; ks_dprev=$ks_nl; ks_dagain=$ks_nl; ks_wsame=0
}
# One list into ks_lg (its generation) and ks_ll (its entry lines); fails when it cannot be read.
ks_read_list() {
  ks_lg=0; ks_ll=
  [ -n "$KS_RUNTIME" ] || return 0
  ks_lp=$KS_RUNTIME/$1
  [ -e "$ks_lp" ] || [ -h "$ks_lp" ] || return 0
  ks_first_line "$ks_lp" || return 1
  if [ "$1" = dirs ]; then ks_was=$ks_dirs_gen; ks_wl=$ks_dirs_lines; else ks_was=$ks_files_gen; ks_wl=$ks_files_lines; fi
  # The Mac never writes one generation twice, and the shell reads a whole file a byte at a time.
  if [ -n "$ks_v" ] && [ "$ks_v" = "$ks_was" ]; then ks_lg=$ks_v; ks_ll=$ks_wl; return 0; fi
  ks_whole "$ks_lp" || return 1
  ks_lg=${ks_c%%"$ks_nl"*}
  ks_ll=${ks_c#*"$ks_nl"}
  case $ks_lg in ''|*[!0-9]*) ks_lg=0; ks_ll=; return 1 ;; esac
  [ "$ks_lg" -lt "$KS_LISTS_SINCE" ] 2>/dev/null && ks_ll=
  if [ "$1" = dirs ]; then ks_dirs_gen=$ks_lg; ks_dirs_lines=$ks_ll; else ks_files_gen=$ks_lg; ks_files_lines=$ks_ll; fi
  return 0
}
ks_build_watch_set() {
  ks_wdirs=; ks_wfiles=; ks_wpaths=
  for ks_e in $ks_dl; do
    ks_every=${ks_e%% *}; ks_p=${ks_e#* }
    [ "$ks_every" = "$ks_e" ] && continue
    case $ks_every in ''|0|*[!0-9]*) continue ;; esac
    case $ks_p in /*) ;; *) continue ;; esac
    ks_wdirs=$ks_wdirs$ks_every' '$ks_p$ks_nl
    ks_wpaths=$ks_wpaths$ks_p$ks_nl
  done
  for ks_e in $ks_fl; do
    case $ks_e in /*) ks_wfiles=$ks_wfiles$ks_e$ks_nl; ks_wpaths=$ks_wpaths$ks_e$ks_nl ;; esac
  done
}
# The next line of the watched stat when it is the given path's look (then consumed) into ks_lk.
ks_next_look() {
  ks_line=${ks_rest%%"$ks_nl"*}
  case $ks_line in
    "$1$ks_tab"*) ks_lk=$ks_line; ks_rest=${ks_rest#*"$ks_nl"}; return 0 ;;
  esac
  return 1
}
ks_watch_folder() {
  ks_every=${1%% *}; ks_p=${1#* }
  if ! ks_next_look "$ks_p"; then
    ks_look "$ks_p"
    case $? in
      0) ks_lk="$ks_p$ks_tab?" ;;
      1) ks_out="$ks_out$KS_MARK dirmissing $ks_p$ks_nl"; return ;;
      *) ks_out="$ks_out$KS_MARK denied $ks_p$ks_nl"; return ;;
    esac
  fi
  case $ks_dprev in *"$ks_nl$ks_lk$ks_nl"*) ks_changed=0 ;; *) ks_changed=1 ;; esac
  case $ks_dagain in *"$ks_nl$ks_p$ks_nl"*) ks_again=1 ;; *) ks_again=0 ;; esac
  ks_force=0
  if [ "$ks_every" = 1 ]; then
    ks_due=1
    [ "$ks_t1" = 0 ] && ks_force=1
  else
    # A big folder waits for its turn and is never listed again for the coarse clock.
    ks_due=0; ks_again=0
    [ "$ks_t5" = 0 ] && ks_due=1
    [ "$ks_tbig" = 0 ] && ks_force=1
  fi
  if [ "$ks_due" = 1 ] && [ "$ks_changed$ks_force$ks_again" != 000 ]; then
    if [ -r "$ks_p" ] && [ -x "$ks_p" ]; then
      ks_out="$ks_out$KS_MARK dirlist $ks_p$ks_nl"
      ks_listing=$ks_listing$ks_p$ks_nl
      ks_listed=$ks_listed$ks_lk$ks_nl
      # A change within the clock's grain of this listing would leave the folder's time as it is.
      [ "$ks_every" = 1 ] && [ "$ks_changed" = 1 ] && ks_again_next=$ks_again_next$ks_p$ks_nl
    else
      ks_out="$ks_out$KS_MARK denied $ks_p$ks_nl"
      ks_kept=$ks_kept$ks_lk$ks_nl
    fi
  else
    ks_out="$ks_out$KS_MARK dirkeep $ks_p$ks_nl"
    if [ "$ks_changed" = 0 ]; then ks_kept=$ks_kept$ks_lk$ks_nl; else ks_pending=1; fi
    [ "$ks_again" = 1 ] && ks_again_next=$ks_again_next$ks_p$ks_nl
  fi
}
ks_watch_file() {
  if ks_next_look "$1"; then
    ks_fout="$ks_fout$KS_MARK filelist $1$ks_nl"
    ks_fstat=$ks_fstat$ks_lk$ks_nl
    return
  fi
  if [ -e "$1" ] || [ -h "$1" ]; then
    ks_fout="$ks_fout$KS_MARK filelist $1$ks_nl"
    ks_fst=failed
    return
  fi
  ks_d=${1%/*}
  [ -n "$ks_d" ] || ks_d=/
  ks_look "$ks_d"
  case $? in
    0) if [ -x "$ks_d" ]; then ks_w=filegone; else ks_w=denied; fi ;;
    1) ks_w=filegone ;;
    *) ks_w=denied ;;
  esac
  ks_fout="$ks_fout$KS_MARK $ks_w $1$ks_nl"
}
ks_section_watched() {
  if ks_read_list dirs; then ks_dread=1; else ks_dread=0; fi
  ks_dg=$ks_lg; ks_dl=$ks_ll
  if ks_read_list files; then ks_fread=1; else ks_fread=0; fi
  ks_fg=$ks_lg; ks_fl=$ks_ll
  ks_t1=$(((ks_tick - 1) % KS_FULL_EVERY))
  ks_ifs=$IFS
  IFS=$ks_nl
  set -f
  if [ "$ks_dread $ks_fread $ks_dg $ks_fg" != "$ks_wkey" ]; then
    ks_wkey="$ks_dread $ks_fread $ks_dg $ks_fg"
    ks_build_watch_set
    ks_wsame=0
  fi
  ks_st=
  if [ -n "$ks_wpaths" ]; then
    set -- $ks_wpaths
    ks_st=$(exec KS_STAT_WATCHED 2>/dev/null)
  fi
  if [ "$ks_wsame" = 1 ] && [ "$ks_t1" != 0 ] && [ "$ks_st" = "$ks_stprev" ]; then
    set +f
    IFS=$ks_ifs
    printf '%s %s %s\n' "$KS_MARK" section dir "$KS_MARK" gen "$ks_dg" "$KS_MARK" same '' "$KS_MARK" done 'dir ok' \
      "$KS_MARK" section files "$KS_MARK" gen "$ks_fg" "$KS_MARK" same '' "$KS_MARK" done 'files ok'
    return
  fi
  ks_stprev=$ks_st
  ks_t5=$(((ks_tick - 1) % 5))
  ks_tbig=$(((ks_tick - 1) % (5 * KS_FULL_EVERY)))
  ks_rest=$ks_st$ks_nl
  ks_out=; ks_listing=; ks_listed=; ks_kept=; ks_again_next=; ks_pending=0
  for ks_e in $ks_wdirs; do ks_watch_folder "$ks_e"; done
  ks_fout=; ks_fstat=; ks_fst=ok
  for ks_e in $ks_wfiles; do ks_watch_file "$ks_e"; done
  set --
  [ -n "$ks_listing" ] && set -- $ks_listing
  set +f
  IFS=$ks_ifs
  ks_ctl section dir
  ks_dst=failed
  if [ "$ks_dread" = 1 ]; then
    ks_ctl gen "$ks_dg"
    printf '%s' "$ks_out"
    ks_dst=ok
    if [ $# -gt 0 ]; then ks_list_dirs "$@" 2>/dev/null || ks_dst=failed; fi
    # A failed listing is listed again next tick: only the kept looks are remembered.
    if [ "$ks_dst" = ok ]; then ks_dprev=$ks_nl$ks_kept$ks_listed; else ks_dprev=$ks_nl$ks_kept; fi
    ks_dagain=$ks_nl$ks_again_next
  fi
  ks_ctl done "dir $ks_dst"
  ks_ctl section files
  if [ "$ks_fread" = 1 ]; then
    ks_ctl gen "$ks_fg"
    printf '%s%s' "$ks_fout" "$ks_fstat"
  else
    ks_fst=failed
  fi
  ks_ctl done "files $ks_fst"
  ks_wsame=0
  [ "$ks_dst$ks_fst$ks_pending" = okok0 ] && [ "$ks_dagain" = "$ks_nl" ] && ks_wsame=1
}
)SH";
}

}  // namespace kestrow::WatchChannelScriptText
