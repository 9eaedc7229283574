/*
 * Holds the awk program that turns the watch script's repeated listings into records of what
 * changed. Lines that begin with the mark are commands that open a tick, name the section and
 * report how it ended; other lines are data of the current section. A "begin" command empties the
 * tick's own tables, data lines fill them, and "tick" compares them with the tables kept from
 * earlier ticks. Most records are printed at that point, while "+dir" and "+files" go out as their
 * lines are read. The "#tick" line comes last, so a reader knows that the tick's records are
 * complete.
 */
#include "KestrowCore/Remote/WatchChannelScriptText.h"

namespace kestrow::WatchChannelScriptText {

// Runs under gawk, mawk, BSD awk and BusyBox awk: POSIX awk and fflush only. Tables are emptied
// with split() and never changed while a for-in walks them. A full listing repeats thousands of
// unchanged file lines: `sl` holds each file's last accepted line, so such a line is known by one
// look-up, without being taken apart (`sfl` is the reverse, path to line). And most full listings
// repeat the last one line for line, in the same order: `pl` holds the last full listing's file
// lines by position, so such a line costs one comparison, and a listing met whole that way says
// nothing and needs no look for files gone. `pn` is how many lines `pl` holds while they are
// exactly the files known (`nsf` counts those), and 0 once anything else changed them: a look
// between full listings, or a denied folder, whose files are kept unlisted.
std::string_view diffProgram() {
    // The raw string hands awk its backslashes untouched, and the view stays valid because a
    // literal lives as long as the program. The mark comes through ENVIRON, which, unlike -v, does
    // not process escapes in it. Records are split by tabs, so a key or value with a tab or
    // carriage return is counted in `dropped` and not printed. A file line is cut at its first
    // three spaces only, so "12 340 1700.5 /a b" keeps the path "/a b". The table holds the time
    // 1700.5 while the record says 1700, so a change in the fraction alone still gives a "+file".
    return R"AWK(function bad(t) { return index(t, "\t") || index(t, "\r") }
function put(s, k, v) { if (bad(k) || bad(v)) { dropped++; return } co[s "\t" k] = v }
function gnutype(v,   b, c) {
  b = index(v, " ")
  if (b < 2) return v
  c = substr(v, 1, 1)
  if (c == "-") c = "f"
  return c substr(v, b)
}
function whole(v,   d) { d = index(v, "."); return d ? substr(v, 1, d - 1) : v }
function under_denied(p,   d) {
  for (d in denied) if (p == d || substr(p, 1, length(d) + 1) == d "/") return 1
  return 0
}
function folder_of(p,   f) { f = p; sub(/\/[^\/]*$/, "", f); return f == "" ? "/" : f }
function rec3(a, b, c) { printf "%s\t%s\t%s\n", a, b, c }
function rec2(a, b) { printf "%s\t%s\n", a, b }
function begin_tick(a) {
  n++; full = a + 0; sec = ""; dropped = 0; insmall = 0; lk = 0; lslow = 0; nden = 0
  split("", cf); split("", cl); split("", co); split("", done); split("", denied); split("", folders); split("", resolved)
  split("", saw); split("", gen); split("", dl); split("", inl); split("", dmiss); split("", cnt)
  split("", fl); split("", fgone); split("", wden)
}
function control(cmd, a,   sp, k) {
  if (cmd == "begin") begin_tick(a)
  else if (cmd == "section") { sec = a; if (a == "dir" || a == "files") saw[a] = 1 }
  else if (cmd == "small") { insmall = 1; spath = a; slines = 0; slast = "" }
  else if (cmd == "end") {
    if (insmall) { if (slines > 1) dropped++; else put("small", spath, slines ? slast : "") }
    insmall = 0
  } else if (cmd == "denied") {
    if (sec == "dir" || sec == "files") { wden[sec "\t" a] = 1; if (sec == "dir") inl[a] = 1; else fl[a] = 1 }
    else { denied[a] = 1; nden++ }
  } else if (cmd == "gen") gen[sec] = a
  else if (cmd == "dirlist") { dl[a] = 1; inl[a] = 1 }
  else if (cmd == "dirkeep") inl[a] = 1
  else if (cmd == "dirmissing") { dmiss[a] = 1; inl[a] = 1 }
  else if (cmd == "dirbad") dropped++
  else if (cmd == "same") {
    if (sec == "dir") {
      for (k in pdl) inl[k] = 1
      for (k in pdmiss) { dmiss[k] = 1; inl[k] = 1 }
      for (k in pwden) if (substr(k, 1, 4) == "dir\t") wden[k] = 1
    } else if (sec == "files") {
      for (k in pfl) fl[k] = 1
      for (k in pwden) if (substr(k, 1, 6) == "files\t") wden[k] = 1
    }
  } else if (cmd == "filelist") fl[a] = 1
  else if (cmd == "filegone") { fl[a] = 1; fgone[a] = 1 }
  else if (cmd == "folder") folders[a] = 1
  else if (cmd == "resolved") resolved[a] = 1
  else if (cmd == "done") { sp = index(a, " "); if (sp) done[substr(a, 1, sp - 1)] = substr(a, sp + 1) }
  else if (cmd == "tick") finish_tick()
}
function file_line(line,   a, b, c, ino, size, mt, p, v, whole_line) {
  whole_line = line; a = index(line, " "); if (a < 2) { dropped++; return }
  ino = substr(line, 1, a - 1); line = substr(line, a + 1)
  b = index(line, " "); if (b < 2) { dropped++; return }
  size = substr(line, 1, b - 1); line = substr(line, b + 1)
  c = index(line, " "); if (c < 2) { dropped++; return }
  mt = substr(line, 1, c - 1); p = substr(line, c + 1)
  if (p == "") { dropped++; return }
  v = ino " " size " " mt
  if ((p in sf) && sf[p] == v) { seen[p] = n; return }
  if (ino !~ /^[0-9]+$/ || size !~ /^[0-9]+$/ || mt !~ /^-?[0-9]+(\.[0-9]+)?$/ || bad(p)) { dropped++; return }
  cf[p] = v; cl[p] = whole_line; seen[p] = n
}
function keyed_line(s, line,   b) {
  b = index(line, " ")
  if (!b) { put(s, line, ""); return }
  put(s, substr(line, 1, b - 1), substr(line, b + 1))
}
function agent_line(line,   a, b, rest) {
  a = index(line, " "); if (!a) { dropped++; return }
  rest = substr(line, a + 1); b = index(rest, " ")
  if (!b) { put("agent", line, ""); return }
  put("agent", substr(line, 1, a + b - 1), substr(rest, b + 1))
}
function watched_line(line,   t, p, v, f) {
  t = index(line, "\t"); if (t < 2) { dropped++; return }
  p = substr(line, 1, t - 1); v = substr(line, t + 1)
  if (v == "" || index(v, "\t") || bad(p) || !index(p, "/")) { dropped++; return }
  v = gnutype(v)
  if (sec == "files") {
    if (!(p in fm) || fm[p] != v) { fm[p] = v; rec3("+files", p, v) }
    return
  }
  f = folder_of(p)
  if (!(f in dl)) { dropped++; return }
  if ((p in dsn) && dsn[p] == n) return
  dsn[p] = n; cnt[f]++
  if (!(p in de)) { de[p] = v; dfo[p] = f; fcount[f]++; if (f in based) rec3("+dir", p, v) }
  else if (de[p] != v) { de[p] = v; if (f in based) rec3("+dir", p, v) }
}
function data(line) {
  if (insmall) { slines++; slast = line; return }
  if (sec == "file") file_line(line)
  else if (sec == "agent") agent_line(line)
  else if (sec == "fd") put("fd", line, "")
  else if (sec == "pane" || sec == "pid") keyed_line(sec, line)
  else if (sec == "dir" || sec == "files") watched_line(line)
  else dropped++
}
function forget_entry(e,   f) { f = dfo[e]; delete de[e]; delete dfo[e]; delete dsn[e]; fcount[f]-- }
function watched_facts(   k, f, e, i, m, list, gone, lost, t) {
  if (saw["dir"]) {
    split("", gone); split("", lost)
    if ("dir" in gen) {
      for (f in based) if (!(f in inl) || (f in dmiss)) gone[f] = 1
      for (f in fcount) if (!(f in inl) || (f in dmiss)) gone[f] = 1
    }
    if (done["dir"] == "ok") for (f in dl) if ((f in fcount) && fcount[f] > cnt[f] + 0) lost[f] = 1
    m = 0
    for (e in dfo) if ((dfo[e] in gone) || ((dfo[e] in lost) && dsn[e] != n)) list[++m] = e
    for (i = 1; i <= m; i++) {
      e = list[i]
      if (!(dfo[e] in gone) && (dfo[e] in based)) rec2("-dir", e)
      forget_entry(e)
    }
    for (f in gone) { delete based[f]; delete fcount[f]; delete dsaid[f] }
    if (done["dir"] == "ok") {
      for (f in dl) {
        if (bad(f)) continue
        t = cnt[f] + 0
        if (!(f in based)) { based[f] = 1; dsaid[f] = t; rec3("#dirbase", f, t) }
        else if (dsaid[f] != t) { dsaid[f] = t; rec3("#dircount", f, t) }
      }
    }
    for (f in dmiss) if (!bad(f)) rec2("#dirmissing", f)
    if ("dir" in gen) {
      for (f in pdl) if (!(f in inl) && !bad(f)) rec3("#unwatched", f, "dir")
      split("", pdl); for (f in inl) pdl[f] = 1
    }
  }
  if (saw["files"]) {
    m = 0
    for (f in fgone) if (f in fm) list[++m] = f
    for (i = 1; i <= m; i++) { rec2("-files", list[i]); delete fm[list[i]] }
    if ("files" in gen) {
      m = 0
      for (f in fm) if (!(f in fl)) list[++m] = f
      for (i = 1; i <= m; i++) delete fm[list[i]]
      for (f in pfl) if (!(f in fl) && !bad(f)) rec3("#unwatched", f, "files")
      split("", pfl); for (f in fl) pfl[f] = 1
    }
  }
  for (k in wden) {
    t = index(k, "\t")
    if (!bad(substr(k, t + 1))) rec3("#denied", substr(k, t + 1), substr(k, 1, t - 1))
  }
  if (saw["dir"]) { split("", pdmiss); for (f in dmiss) pdmiss[f] = 1 }
  if (saw["dir"] || saw["files"]) { split("", pwden); for (k in wden) pwden[k] = 1 }
}
function finish_tick(   k, p, t, i, m, s, complete, failed, order, list, sec_of, same) {
  for (p in denied) if (!bad(p)) rec2("#denied", p)
  for (p in folders) if (!bad(p)) rec2("#folder", p)
  for (p in resolved) {
    t = index(p, "\t")
    if (t > 1 && t < length(p) && !index(substr(p, t + 1), "\t") && !index(p, "\r")) printf "#resolved\t%s\n", p
  }
  watched_facts()
  failed = ""
  m = split("small pid pane agent fd file dir files", order, " ")
  for (i = 1; i <= m; i++) {
    s = order[i]
    if (i > 6 && !saw[s]) continue
    if (done[s] != "ok") failed = failed (failed == "" ? "" : ",") s
  }
  complete = failed == "" ? 1 : 0
  same = full == 1 && !lslow && lk == pn && pn > 0
  # A listing that ended short: the lines it repeated in order are seen as well.
  if (full == 1 && !lslow && !same) for (i = 1; i <= lk; i++) if (pl[i] in sl) seen[sl[pl[i]]] = n
  for (p in cf) {
    if (!(p in sf)) nsf++
    if (full != 1) pn = 0
    rec3("+file", p, whole(cf[p])); sf[p] = cf[p]
    if (p in sfl) delete sl[sfl[p]]
    sfl[p] = cl[p]; sl[cl[p]] = p
  }
  for (k in co) {
    if ((k in so) && so[k] == co[k]) continue
    so[k] = co[k]; t = index(k, "\t")
    rec3("+" substr(k, 1, t - 1), substr(k, t + 1), co[k])
  }
  m = 0
  for (k in so) {
    if (k in co) continue
    t = index(k, "\t"); s = substr(k, 1, t - 1)
    if (done[s] != "ok") continue
    if (s == "small" && under_denied(substr(k, t + 1))) continue
    list[++m] = k
  }
  if (full == 1 && done["file"] == "ok" && !same) {
    for (p in sf) if (seen[p] != n && !under_denied(p)) list[++m] = "file\t" p
  }
  for (i = 1; i <= m; i++) {
    k = list[i]; t = index(k, "\t"); s = substr(k, 1, t - 1); p = substr(k, t + 1)
    rec2("-" s, p)
    if (s == "file") { delete sf[p]; nsf--; delete seen[p]; delete sl[sfl[p]]; delete sfl[p] } else delete so[k]
  }
  if (full == 1) pn = (done["file"] == "ok" && !dropped && !nden && nsf == lk) ? lk : 0
  printf "#tick\t%d\tfull=%d\tcomplete=%d\tdropped=%d\tfailed=%s", n, full, complete, dropped, failed
  if (saw["dir"] || saw["files"]) printf "\tdirs=%s\tfiles=%s", ("dir" in gen) ? gen["dir"] : 0, ("files" in gen) ? gen["files"] : 0
  printf "\n"
  fflush()
}
BEGIN { mark = ENVIRON["KS_MARK"] " "; ml = length(mark); n = 0; pn = 0; nsf = 0 }
sec == "file" && full == 1 && !lslow && lk < pn && $0 == pl[lk + 1] { lk++; next }
sec == "file" && full == 1 && substr($0, 1, ml) != mark {
  if (!lslow) { lslow = 1; for (i = 1; i <= lk; i++) if (pl[i] in sl) seen[sl[pl[i]]] = n }
  pl[++lk] = $0
  if ($0 in sl) { seen[sl[$0]] = n; next }
}
sec == "file" && ($0 in sl) { seen[sl[$0]] = n; next }
{
  if (substr($0, 1, ml) == mark) {
    rest = substr($0, ml + 1); sp = index(rest, " ")
    if (sp) control(substr(rest, 1, sp - 1), substr(rest, sp + 1)); else control(rest, "")
  } else data($0)
}
)AWK";
}

}  // namespace kestrow::WatchChannelScriptText
