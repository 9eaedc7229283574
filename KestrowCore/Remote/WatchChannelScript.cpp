/*
 * Builds the complete watch script from a set of parameters, or throws a Refusal if they cannot
 * give a working one. The parameters are checked first, then written as quoted shell assignments,
 * followed by functions generated from them, the fixed shell text and last the lines that start
 * the loop. The same start mark goes into the script's KS_MARK and into the RemoteScript made from
 * it, so both sides agree on it.
 */
#include "KestrowCore/Remote/WatchChannelScript.h"

#include "KestrowCore/Remote/WatchChannelScriptText.h"
#include "KestrowModel/FilePathText.h"

#include <cstdio>

namespace kestrow {

namespace {

namespace Text = WatchChannelScriptText;

// Throws at the first broken rule, so a caller learns of one problem at a time. The rules are
// those the shell text takes for granted and does not test again while it runs.
void check(const WatchChannelScript::Parameters& parameters) {
    using Refusal = WatchChannelScript::Refusal;
    // The Linux sections use find's -printf and -lname and match the wording of its error lines.
    if (parameters.processes == WatchChannelScript::ProcessDialect::linux && !parameters.findIsGNU) {
        throw Refusal::linuxNeedsGNUFind();
    }
    // GNU's stat takes its format with -c and BSD's with -f, so an unknown dialect leaves no
    // command to write.
    if (parameters.stat == RemoteConnectReport::StatDialect::unknown) throw Refusal::unknownStat();
    // Written as !(interval > 0) so that NaN is refused too: it fails any comparison, and interval
    // <= 0 would let it through. fullListingEvery is the right side of a % in the loop, where 0
    // would be a division by zero.
    if (!(parameters.interval > 0) || parameters.fullListingEvery <= 0) throw Refusal::interval();
    if (parameters.transcriptDepth < 1) throw Refusal::pattern("a transcript sits one level or more below its folder");
    for (const auto& pattern : parameters.patterns) {
        // The root must be absolute because the script works from /, where a relative root would
        // be resolved. A name such as "a/b" is refused because a name stands for one path level;
        // the levels are counted by depth.
        if (pattern.depth < 1 || pattern.name.empty() || pattern.name.find('/') != std::string::npos ||
            !pattern.root.starts_with("/")) {
            throw Refusal::pattern(pattern.directory() + ": a pattern needs a depth of 1 or more and a name without /");
        }
        // ks_small_in loops over the entries directly in its folder, so a file at depth 2 would
        // never be reached.
        if (pattern.kind == RemoteWatchPattern::Kind::small && pattern.depth != 1) {
            throw Refusal::pattern(pattern.directory() + ": a small pattern is read from its folder alone");
        }
    }
}

std::string formatted(double seconds) {
    char text[64];
    // %g drops trailing zeros and keeps six significant digits, so 2.0 becomes "2" and 0.5 stays
    // "0.5"; the result is the argument of sleep.
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

std::string codexFolder(const std::optional<std::string>& folder) {
    if (!folder) return std::string(WatchChannelScript::noCodexFolder);
    return FilePathText::trimmed(*folder);
}

// Gives the script its inputs as plain, unexported variables, which is why the shell text names
// them again before the awk calls that need them. An absent tmux or transcripts folder becomes an
// empty string, which the shell tests for: without tmux the pane section prints no panes and still
// ends with ok.
std::string assignments(const WatchChannelScript::Parameters& p, bool once, const std::string& startMark) {
    const std::pair<const char*, std::string> inputs[] = {
        {"KS_MARK", startMark},
        {"KS_OS", std::string(WatchChannelScript::rawValue(p.processes))},
        {"KS_INTERVAL", formatted(p.interval)},
        {"KS_FULL_EVERY", std::to_string(p.fullListingEvery)},
        {"KS_ONCE", once ? "1" : "0"},
        {"KS_PROC", p.procRoot},
        {"KS_LISTS_SINCE", std::to_string(p.listsSince)},
        {"KS_AWK", p.awk},
        {"KS_PREFER_MAWK", p.prefersMawk ? "1" : "0"},
        {"KS_TMUX", p.tmux.value_or("")},
        {"KS_RUNTIME", p.runtimeFolder},
        {"KS_TRANSCRIPTS", p.transcripts.value_or("")},
        {"KS_CODEX_SESSIONS", codexFolder(p.codexSessions)},
        {"KS_CODEX_LOCKS", codexFolder(p.codexLocks)},
        {"KS_DIFF", std::string(Text::diffProgram())},
        {"KS_AGENTS", std::string(Text::agentProgram())},
    };
    std::string lines;
    // Quoting is needed for more than odd paths: KS_DIFF and KS_AGENTS are whole awk programs,
    // whose line feeds, quotes and dollar signs the shell would otherwise interpret.
    for (const auto& [name, value] : inputs) lines += std::string(name) + "=" + Text::quoted(value) + "\n";
    return lines;
}

// The word must not be empty, since an empty match is found at any position and the loop would not
// end.
std::string replaced(std::string text, std::string_view word, const std::string& by) {
    // The search goes on behind the inserted text, so a replacement containing the word is not
    // replaced again: "ab" by "xab" in "ab-ab" resumes at 3, finds the second match at 4 and ends
    // with "xab-xab".
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size())) {
        text.replace(at, word.size(), by);
    }
    return text;
}

}  // namespace

WatchChannelScript::Refusal WatchChannelScript::Refusal::pattern(std::string message) {
    return Refusal(Kind::pattern, std::move(message));
}
WatchChannelScript::Refusal WatchChannelScript::Refusal::linuxNeedsGNUFind() {
    return Refusal(Kind::linuxNeedsGNUFind, "on Linux the watch channel needs GNU find");
}
WatchChannelScript::Refusal WatchChannelScript::Refusal::unknownStat() {
    return Refusal(Kind::unknownStat, "the computer's stat is neither GNU's nor BSD's");
}
WatchChannelScript::Refusal WatchChannelScript::Refusal::interval() {
    return Refusal(Kind::interval, "the tick must be a positive number of seconds");
}

// The order of the parts matters at two points: the assignments must precede the code that reads
// them, and the start lines must follow all function definitions. With once set, the script makes
// a single light tick, leaves out the watched section and ends.
WatchChannelScript WatchChannelScript::make(const Parameters& parameters, bool once, std::string startMark) {
    check(parameters);
    std::string body = assignments(parameters, once, startMark);
    // The fixed shell text calls functions such as ks_small_patterns, ks_list_files and
    // ks_transcript_of without defining them; these generated pieces carry what depends on the
    // parameters.
    body += Text::smallPatterns(parameters) + "\n";
    body += Text::rootPatterns(parameters) + "\n";
    body += Text::fullPatterns(parameters) + "\n";
    body += Text::transcriptOf(parameters.transcriptDepth) + "\n";
    body += Text::transcriptFolders(parameters) + "\n";
    body += Text::listFiles(parameters) + "\n";
    body += Text::listDirs(parameters) + "\n";
    // KS_STAT_WATCHED is a bare word after exec, not a variable the shell would expand. Left in
    // place, it would be run as a command name, with its error sent to /dev/null and no looks
    // returned.
    body += replaced(Text::mainProgram() + Text::watchedSections() + Text::processSections(), "KS_STAT_WATCHED",
                     Text::watchedStat(parameters));
    body += Text::startLines();
    WatchChannelScript made;
    // startMark is moved only here, after assignments has copied it into the body; moving it
    // earlier could leave KS_MARK empty.
    made.script = RemoteScript::make(std::move(body), std::move(startMark));
    made.isOnce = once;
    return made;
}

// The word becomes KS_OS, which the shell compares with linux and otherwise treats as Darwin, so
// the spelling here and in the shell text must change together.
std::string_view WatchChannelScript::rawValue(ProcessDialect dialect) {
    return dialect == ProcessDialect::linux ? "linux" : "darwin";
}

// The inverse of rawValue. The match is exact, so "Linux" with a capital gives no dialect, and the
// caller has to handle the empty result.
std::optional<WatchChannelScript::ProcessDialect> WatchChannelScript::processDialectOf(std::string_view raw) {
    if (raw == "linux") return ProcessDialect::linux;
    if (raw == "darwin") return ProcessDialect::darwin;
    return std::nullopt;
}

}  // namespace kestrow
