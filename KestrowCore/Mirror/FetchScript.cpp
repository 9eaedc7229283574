/*
 * Turns byte-range requests into the text of one shell script, gathered line by line and joined at
 * the end. The requests are checked, written as ks_fetch calls and cut into groups; for a group g
 * the script gets ks_s followed by g, which stages and frames it, and ks_e followed by g, which
 * compresses it, and ks_all runs these. The generators and the fixed shell functions meet through
 * shared names: a request's number is its index in the vector, and its staging files are called by
 * prefix, group and number. A change to one of those names has to be made on both sides.
 */
#include "KestrowCore/Mirror/FetchScript.h"

#include "KestrowCore/Remote/QuotedLiteral.h"

#include <algorithm>

namespace kestrow {

namespace {

// Stores a request, stages a range, reads the stat lines and writes a frame's header and trailer.
constexpr std::string_view fixedFunctions = R"ks(ks_fetch() {
  eval "ks_f$ks_k=\$1 ks_o$ks_k=\$2 ks_l$ks_k=\$3"
  ks_k=$((ks_k + 1))
}
ks_stage() {
  eval "ks_p=\$ks_f$2 ks_o=\$ks_o$2 ks_l=\$ks_l$2"
  if [ "$ks_o" -eq 0 ]; then { head -c "$ks_l" < "$ks_p"; } > "$KS_P.$1.$2.part" 2>/dev/null
  else { tail -c +"$((ks_o + 1))" "$ks_p" | head -c "$ks_l"; } > "$KS_P.$1.$2.part" 2>/dev/null; fi
}
ks_next() {
  ks_line=
  if IFS= read -r ks_line <&3 || [ -n "$ks_line" ]; then ks_ok=1; else ks_ok=0; fi
}
ks_frame() {
  eval "ks_p=\$ks_f$2 ks_o=\$ks_o$2"
  ks_b=$KS_P.$1.$2
  ks_n=0
  if [ "$ks_ok" = 1 ] && [ "${ks_line#* * }" = "$ks_b.part" ]; then
    ks_n=${ks_line#* }; ks_n=${ks_n%% *}; ks_next
  else
    true > "$ks_b.part"
  fi
  ks_i=-; ks_s=-
  if [ "$ks_ok" = 1 ] && [ "${ks_line#* * }" != "$KS_P.$1.$3.part" ]; then
    if [ "${ks_line#* * }" = "$ks_p" ]; then ks_i=${ks_line%% *}; ks_s=${ks_line#* }; ks_s=${ks_s%% *}; fi
    ks_next
  fi
  printf '#fetch\t%s\t%s\t%s\n' "$ks_p" "$ks_o" "$ks_n" > "$ks_b.h.part"
  printf '#post\t%s\t%s\t%s\n' "$ks_p" "$ks_i" "$ks_s" > "$ks_b.t.part"
})ks";

// Both forms print inode, size and name with single blanks between. The name comes last because
// ks_frame strips two fields and takes the rest whole, so a path with blanks in it still compares
// equal. An unknown dialect would get the BSD form here, which is why make refuses it first.
std::string statCommand(RemoteConnectReport::StatDialect stat) {
    return stat == RemoteConnectReport::StatDialect::gnu ? "stat -c '%i %s %n' --" : "stat -f '%i %z %N' --";
}

// The double quotes belong to the result: the shell still expands KS_P but keeps the name one
// word. Group 2 and request 17 give "$KS_P.2.17.part".
std::string part(std::size_t group, std::size_t request, std::string_view suffix = ".part") {
    return "\"$KS_P." + std::to_string(group) + "." + std::to_string(request) + std::string(suffix) + "\"";
}

// The ranges are read by background lanes, one stat call then covers the whole group, and ks_frame
// walks its lines to write each member's header and trailer. The members must not be empty, which
// groups() ensures.
void stagingFunction(std::vector<std::string>& lines, std::size_t g, const std::vector<std::size_t>& members,
                     const std::string& stat) {
    const std::size_t n = members.size();
    // Members are dealt out in turn: of ten, the first lane stages positions 0, 4 and 8, the
    // second 1, 5 and 9, the third 2 and 6, the fourth 3 and 7. Fewer than four members get a lane
    // each.
    const std::size_t lanes = std::min<std::size_t>(4, n);
    const std::string group = std::to_string(g);
    lines.push_back("ks_s" + group + "() {");
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        std::string line = "  {";
        for (std::size_t j = lane; j < n; j += lanes) {
            line += (j == lane ? " " : "; ") + std::string("ks_stage ") + group + " " + std::to_string(members[j]);
        }
        lines.push_back(line + "; } &");
    }
    // The sizes of the staged files become the byte counts in the headers, and the trailers
    // describe the sources after the read, so stat must not run before the lanes have finished.
    lines.push_back("  wait");
    std::string statLine = "  " + stat;
    // Each member gives stat two operands, the staged file and then its source. A file that is
    // missing prints no line, and ks_frame notices that by comparing names, so this order must
    // match the order of the ks_frame calls below.
    for (const std::size_t k : members) statLine += " " + part(g, k) + " \"$ks_f" + std::to_string(k) + "\"";
    lines.push_back(statLine + " > \"$KS_P." + group + ".s.part\" 2>/dev/null");
    // Descriptor 3 stays open across the ks_frame calls, which take the lines in turn. The first
    // line is read here because ks_frame expects one already waiting in ks_line.
    lines.push_back("  exec 3< \"$KS_P." + group + ".s.part\"; ks_next");
    for (std::size_t j = 0; j < n; ++j) {
        // The next member's number lets ks_frame see that a source printed no line: the waiting
        // line then names the next staged file, and the trailer gets "-" for inode and size. The
        // last member passes "-", which no staged file is numbered with.
        const std::string next = j + 1 < n ? std::to_string(members[j + 1]) : "-";
        lines.push_back("  ks_frame " + group + " " + std::to_string(members[j]) + " " + next);
    }
    lines.push_back("  exec 3<&-");
    lines.push_back("}");
}

// The first group's member is printed as it is compressed (nothing is ahead of it); the others
// are compressed into a file each, to be printed in their turn.
void compressingFunction(std::vector<std::string>& lines, std::size_t g, const std::vector<std::size_t>& members,
                         FetchScript::Encoding encoding) {
    const std::string group = std::to_string(g);
    lines.push_back("ks_e" + group + "() {");
    std::string cat = "  cat --";
    // The frame order is made here: header, bytes, trailer, member after member.
    for (const std::size_t k : members) cat += " " + part(g, k, ".h.part") + " " + part(g, k) + " " + part(g, k, ".t.part");
    const std::string compress = encoding == FetchScript::Encoding::gzip ? " | gzip -1" : "";
    if (g == 0) {
        // The status is that of the pipeline's last command, saved because the rm below would
        // replace it.
        lines.push_back(cat + " 2>/dev/null" + compress + "; ks_c=$?");
    } else {
        lines.push_back(cat + " 2>/dev/null" + compress + " > \"$KS_P.z" + group + ".part\"");
    }
    // The dot after the group number keeps group 1 from deleting the files of group 10. The
    // compressed member, named with a z, does not match either and stays until ks_o prints it.
    lines.push_back("  rm -f -- \"$KS_P." + group + ".\"*.part");
    // A shell reports a command killed by a signal as 128 plus its number, so a closed reader
    // (SIGPIPE, 13) shows as 141. Lower failures, such as cat missing a file, let the printing go
    // on.
    if (g == 0) lines.push_back("  [ \"$ks_c\" -lt 128 ]");
    lines.push_back("}");
}

// One gzip is slower than the link and the disk: groups are staged and compressed apart, up to
// `compressors` at once, each into a gzip member of its own, and the members are printed in
// order (concatenated members are one gzip stream). The first group is staged and printed in the
// foreground as it is compressed, so the output starts flowing at once while the next groups are
// compressed beside it; once a group's member is compressed the next group starts before that
// member is printed, so that four stay at work. A reader closing early ends the printing.
void allFunction(std::vector<std::string>& lines, std::size_t groupCount, FetchScript::Encoding encoding) {
    constexpr std::size_t compressors = 4;
    lines.push_back("ks_o() {");
    lines.push_back("  cat -- \"$KS_P.z$1.part\" 2>/dev/null; ks_c=$?");
    lines.push_back("  rm -f -- \"$KS_P.z$1.part\"");
    lines.push_back("  [ \"$ks_c\" -lt 128 ]");
    lines.push_back("}");
    lines.push_back("ks_all() {");
    // Puts a group's staging and compressing in the background and keeps the process id, which the
    // wait of that group's turn needs.
    const auto start = [&](std::size_t g) {
        const std::string group = std::to_string(g);
        lines.push_back("  { ks_s" + group + "; ks_e" + group + "; } & ks_z" + group + "=$!");
    };
    // No request still prints a gzip stream, an empty one (plain, nothing).
    if (groupCount == 0 && encoding == FetchScript::Encoding::gzip) lines.push_back("  gzip -1 < /dev/null");
    // With ten groups, 1 to 3 start here beside group 0, group 4 starts once group 0 is printed,
    // and from then on the wait for group g starts g + 4, up to 9. Each group is thus started
    // once.
    for (std::size_t g = 1; g < std::min(groupCount, compressors); ++g) start(g);
    for (std::size_t g = 0; g < groupCount; ++g) {
        const std::string group = std::to_string(g);
        // On an early end the groups still running are waited for, so that they write no more
        // staging files after the final rm. The last group has nothing after it to skip.
        const std::string orElse = g + 1 < groupCount ? " || { wait; return; }" : "";
        if (g == 0) {
            // The parentheses make a subshell, in which the wait of ks_s0 covers its own lanes
            // alone. In the main shell it would also wait for the groups started above and hold
            // back the first output.
            lines.push_back("  ( ks_s0; ks_e0 )" + orElse);
            if (compressors < groupCount) start(compressors);
            continue;
        }
        lines.push_back("  wait \"$ks_z" + group + "\"");
        if (g + compressors < groupCount) start(g + compressors);
        lines.push_back("  ks_o " + group + orElse);
    }
    // Gives the function a body even when there is no request and no gzip, since the shell rejects
    // an empty one.
    lines.push_back("  :");
    lines.push_back("}");
    lines.push_back("ks_all");
    lines.push_back("rm -f -- \"$KS_P\".*.part");
}

}  // namespace

FetchScript::Refusal FetchScript::Refusal::path(const std::string& path) {
    return Refusal(Kind::path, quotedLiteral(path) + " cannot be framed");
}

FetchScript::Refusal FetchScript::Refusal::length(const std::string& path) {
    return Refusal(Kind::length, quotedLiteral(path) + " was asked for no bytes");
}

FetchScript::Refusal FetchScript::Refusal::unknownStat() {
    return Refusal(Kind::unknownStat, "the computer's stat is neither GNU's nor BSD's");
}

// One greedy pass that keeps the order, so the groups joined together are again 0, 1, 2 and so on.
// Fifty small requests with short paths give groups of 8, 32 and 10; no requests give no groups.
std::vector<std::vector<std::size_t>> FetchScript::groups(const std::vector<RemoteFetchRequest>& requests) {
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> current;
    std::size_t cost = 0;
    std::int64_t bytes = 0;
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const std::size_t limit = static_cast<std::size_t>(groupSizes[std::min<std::size_t>(groups.size(), 2)]);
        const std::size_t own = requests[i].path.size() + 3;
        // The path limit counts the candidate, the byte limit only what is already in. Of three
        // requests of 5 MiB the second still joins (5 is below 8) and the third starts a new group
        // (10 is not). A path over the limit by itself gets a group of its own, since an empty
        // group is not closed.
        if (!current.empty() && (current.size() >= limit || cost + own > groupPathBytes || bytes >= groupBytes)) {
            groups.push_back(std::move(current));
            // A moved-from vector has no promised content, so it is emptied before it is filled
            // again.
            current.clear();
            cost = 0;
            bytes = 0;
        }
        current.push_back(i);
        cost += own;
        bytes += requests[i].length;
    }
    if (!current.empty()) groups.push_back(std::move(current));
    return groups;
}

// Refusals are thrown before any text is built, and one bad request refuses the whole batch.
FetchScript FetchScript::make(std::vector<RemoteFetchRequest> requests, const std::string& runtimeFolder,
                              RemoteConnectReport::StatDialect stat, std::string startMark, Encoding encoding) {
    if (stat == RemoteConnectReport::StatDialect::unknown) throw Refusal::unknownStat();
    for (const auto& request : requests) {
        // Headers and trailers are single lines with tabs between their fields, and the output of
        // stat is read by line, so a tab or line break inside a path would split a record.
        if (request.path.find_first_of("\t\n\r") != std::string::npos) throw Refusal::path(request.path);
        if (request.length < 1 || request.offset < 0) throw Refusal::length(request.path);
    }
    const std::string prefix = runtimeFolder + "/fetch." + RemoteToken::make("").substr(0, 16);
    std::vector<std::string> lines{"KS_P=" + RemoteQuoting::singleQuoted(prefix), std::string(fixedFunctions), "ks_k=0"};
    // ks_fetch numbers its calls from 0, so they must follow the vector's order for the indices
    // from groups() to hit the right request. Offsets count from zero and tail from one: offset
    // 100 with length 50 is read as tail -c +101 piped into head -c 50.
    for (const auto& request : requests) {
        lines.push_back("ks_fetch " + RemoteQuoting::singleQuoted(request.path) + " " + std::to_string(request.offset) +
                        " " + std::to_string(request.length));
    }
    const auto cut = groups(requests);
    const std::string command = statCommand(stat);
    for (std::size_t g = 0; g < cut.size(); ++g) {
        stagingFunction(lines, g, cut[g], command);
        compressingFunction(lines, g, cut[g], encoding);
    }
    allFunction(lines, cut.size(), encoding);
    std::string body;
    for (std::size_t i = 0; i < lines.size(); ++i) body += (i == 0 ? "" : "\n") + lines[i];
    return FetchScript{RemoteScript::make(std::move(body), std::move(startMark)), std::move(requests), prefix, encoding};
}

}  // namespace kestrow
