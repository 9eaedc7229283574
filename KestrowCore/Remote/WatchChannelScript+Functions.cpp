#include "KestrowCore/Remote/WatchChannelScriptText.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/RemoteScript.h"

#include <algorithm>
#include <set>

namespace kestrow::WatchChannelScriptText {

namespace {

using Parameters = WatchChannelScript::Parameters;
using Stat = RemoteConnectReport::StatDialect;

std::string repeated(std::string_view text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i) result += text;
    return result;
}

// The form find's -path reads as a literal.
std::string findEscaped(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::vector<std::string> components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        if (slash > start) parts.emplace_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

struct Group {
    std::string directory;
    std::vector<std::pair<int, std::string>> pairs;
    int depth = 1;
    std::string prefix;
    std::vector<std::string> parts;
    std::vector<std::size_t> nested;
};

std::vector<Group> groupsOf(const std::vector<RemoteWatchPattern>& patterns) {
    std::vector<Group> groups;
    for (const auto& pattern : patterns) {
        const std::string directory = pattern.directory();
        auto found = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.directory == directory; });
        if (found == groups.end()) {
            groups.push_back(Group{directory, {}, 1, {}, {}, {}});
            found = groups.end() - 1;
        }
        found->pairs.emplace_back(pattern.depth, pattern.name);
    }
    for (auto& group : groups) {
        for (const auto& pair : group.pairs) group.depth = std::max(group.depth, pair.first);
        const std::string trimmed = FilePathText::trimmed(group.directory);
        group.prefix = trimmed == "/" ? "" : findEscaped(trimmed);
        group.parts = components(group.directory);
    }
    return groups;
}

// Marks the nesting; true when a nested group lies within its parent's depth.
bool nestAndOverlap(std::vector<Group>& groups) {
    bool overlaps = false;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        for (std::size_t j = 0; j < groups.size(); ++j) {
            const auto& outer = groups[i].parts;
            const auto& inner = groups[j].parts;
            if (inner.size() <= outer.size() || !std::equal(outer.begin(), outer.end(), inner.begin())) continue;
            groups[i].nested.push_back(j);
            if (static_cast<int>(inner.size() - outer.size()) < groups[i].depth) overlaps = true;
        }
    }
    return overlaps;
}

// One path pattern for a name at a depth: the folder, a "*" for each level above the file and
// the name. A file at that depth has as many "/" below the folder as the pattern, so each "*"
// meets one level and the name meets the file's own name, as -name would, at a cheaper test (a
// name test makes a copy of the name). Deeper files never meet it: their folders are pruned at
// the group's depth or kept out by the nested groups' exclusions, and a group of several depths
// rules them out with the deeper pattern.
std::string alternatives(const Group& group) {
    std::set<int> depths;
    for (const auto& pair : group.pairs) depths.insert(pair.first);
    std::string text;
    for (const auto& [depth, name] : group.pairs) {
        if (!text.empty()) text += " -o ";
        text += "\\( -path " + WatchChannelScriptText::quoted(group.prefix + repeated("/*", depth - 1) + "/" + name);
        if (depths.size() > 1) text += " ! -path " + WatchChannelScriptText::quoted(group.prefix + repeated("/*", depth + 1));
        text += " \\)";
    }
    return text;
}

// The exclusions that keep a group's tests out of the groups nested in it, which the one find
// also visits from their own start points.
std::string nestedExclusions(const Group& group, const std::vector<Group>& groups, bool oneFind) {
    std::string text;
    if (!oneFind) return text;
    for (const std::size_t j : group.nested) text += " ! -path " + WatchChannelScriptText::quoted(groups[j].prefix + "/*");
    return text;
}

// BSD find: the group's clause tests every entry against the group's folder first.
std::string bsdClause(const Group& group, const std::vector<Group>& groups, bool oneFind) {
    const std::string deep = WatchChannelScriptText::quoted(group.prefix + repeated("/*", group.depth));
    return "\\( -path " + WatchChannelScriptText::quoted(group.prefix + "/*") + nestedExclusions(group, groups, oneFind) +
           " \\( \\( -type d -path " + deep + " -prune -false \\) -o \\( -type f \\( " + alternatives(group) +
           " \\) \\) \\) \\)";
}

// GNU find: a file meets its group's path patterns alone (each holds the group's folder), so a
// transcript costs one path match; a folder is placed in its group, then pruned at the group's
// depth or said denied.
std::string gnuTests(const std::vector<const Group*>& members, const std::vector<Group>& groups, bool oneFind) {
    std::string files, folders;
    for (const Group* group : members) {
        if (!files.empty()) files += " -o ";
        const std::string exclusions = nestedExclusions(*group, groups, oneFind);
        files += exclusions.empty() ? alternatives(*group) : "\\( \\( " + alternatives(*group) + " \\)" + exclusions + " \\)";
        if (!folders.empty()) folders += " -o ";
        folders += "\\( -path " + WatchChannelScriptText::quoted(group->prefix + "/*") + exclusions +
                   " \\( -path " + WatchChannelScriptText::quoted(group->prefix + repeated("/*", group->depth)) +
                   " -prune -o \\( ! -readable -o ! -executable \\) -printf \"$KS_MARK denied %p\\n\" -prune \\) \\)";
    }
    return "\\( -type f \\( " + files + " \\) -printf '%i %s %T@ %p\\n' \\) -o \\( -type d \\( " + folders +
           " \\) \\)";
}

std::string statFilesCommand(Stat stat) {
    return stat == Stat::bsd ? "stat -f '%i %z %m %N'" : "stat -c '%i %s %Y %n'";
}

}  // namespace

// Called by its full name here: for a std::string, argument-dependent lookup would take
// std::quoted instead wherever <iomanip> is in the same translation unit.
std::string quoted(std::string_view text) { return RemoteQuoting::singleQuoted(text); }

std::string smallPatterns(const Parameters& parameters) {
    std::string text = "ks_small_patterns() {\n";
    for (const auto& pattern : parameters.patterns) {
        if (pattern.kind != RemoteWatchPattern::Kind::small) continue;
        text += "  ks_small_in " + WatchChannelScriptText::quoted(pattern.directory()) + " " + WatchChannelScriptText::quoted(pattern.name) + "\n";
    }
    return text + "  :\n}";
}

std::string rootPatterns(const Parameters& parameters) {
    std::string text = "ks_root_patterns() {\n";
    std::vector<std::string> roots;
    for (const auto& pattern : parameters.patterns) {
        if (std::find(roots.begin(), roots.end(), pattern.root) != roots.end()) continue;
        roots.push_back(pattern.root);
        text += "  ks_say_root " + WatchChannelScriptText::quoted(pattern.root) + "\n";
    }
    return text + "  :\n}";
}

std::string fullPatterns(const Parameters& parameters) {
    std::vector<Group> groups = groupsOf(parameters.patterns);
    if (groups.empty()) return "ks_full_patterns() {\n  :\n}";
    const bool oneFind = !nestAndOverlap(groups);
    const bool gnu = parameters.findIsGNU;
    const std::string tail = gnu ? "" : " -exec " + statFilesCommand(parameters.stat) + " {} +";
    // Names are matched byte by byte, whatever the account's locale: a name that is not valid in
    // it is still listed, and no matching converts to wide characters.
    const std::string find = gnu ? "LC_ALL=C find -H " : "find -H ";
    std::string text = "ks_full_patterns() {\n";
    if (oneFind) {
        int depth = 1;
        std::vector<const Group*> members;
        std::string tests;
        text += "  set --\n";
        for (const auto& group : groups) {
            depth = std::max(depth, group.depth);
            members.push_back(&group);
            if (!gnu) tests += (tests.empty() ? "" : " -o ") + bsdClause(group, groups, true);
            text += "  ks_dir " + WatchChannelScriptText::quoted(group.directory) + " && set -- \"$@\" " + WatchChannelScriptText::quoted(group.directory) + "\n";
        }
        if (gnu) tests = gnuTests(members, groups, true);
        text += "  [ $# -gt 0 ] || return 0\n";
        text += "  " + find + "\"$@\" -mindepth 1 -maxdepth " + std::to_string(depth) + " \\( " + tests + " \\)" + tail +
                " 2>/dev/null || ks_ok=failed\n";
    } else {
        for (const auto& group : groups) {
            const std::string tests = gnu ? gnuTests({&group}, groups, false) : bsdClause(group, groups, false);
            text += "  if ks_dir " + WatchChannelScriptText::quoted(group.directory) + "; then\n";
            text += "    " + find + WatchChannelScriptText::quoted(group.directory) + " -mindepth 1 -maxdepth " + std::to_string(group.depth) +
                    " \\( " + tests + " \\)" + tail + " 2>/dev/null || ks_ok=failed\n";
            text += "  fi\n";
        }
    }
    return text + "}";
}

std::string transcriptOf(int depth) {
    std::string text = "ks_transcript_of() {\n";
    text += "  for ks_f in \"$KS_TRANSCRIPTS\"" + repeated("/*", depth - 1) + "/\"$1\".jsonl; do\n";
    text += "    [ -f \"$ks_f\" ] && [ ! -h \"$ks_f\" ] || continue\n";
    text += "    ks_g=$ks_f; " + repeated("ks_g=${ks_g%/*}; [ -h \"$ks_g\" ] && continue; ", depth - 1) +
            "ks_hot=$ks_hot$ks_f$ks_nl\n";
    return text + "  done\n}";
}

std::string transcriptFolders(const Parameters& parameters) {
    const std::string level = std::to_string(std::max(parameters.transcriptDepth - 1, 0));
    const std::string find = "find -H \"$KS_TRANSCRIPTS\" -mindepth " + level + " -maxdepth " + level + " -type d";
    const std::string look =
        parameters.findIsGNU ? " -printf '%T@ %p\\n'" : " -exec stat -f '%Fm %N' {} +";
    return "ks_transcript_folders() {\n  " + find + look + "\n}";
}

std::string listFiles(const Parameters& parameters) {
    std::string command;
    if (parameters.findIsGNU) {
        command = "find \"$@\" -maxdepth 0 -printf '%i %s %T@ %p\\n'";
    } else {
        command = statFilesCommand(parameters.stat) + " \"$@\"";
    }
    return "ks_list_files() {\n  " + command + "\n}";
}

std::string listDirs(const Parameters& parameters) {
    const std::string badName = "\\( -name \"*$ks_tab*\" -o -name \"*$ks_nl*\" -o -name \"*$ks_cr*\" \\)";
    std::string command;
    if (parameters.findIsGNU) {
        command = "find -H \"$@\" -mindepth 1 -maxdepth 1 -ignore_readdir_race \\( " + badName +
                  " -printf \"$KS_MARK dirbad\\n\" \\) -o -printf '%p\\t%y %i %s %T@\\n'";
    } else {
        command = "find -H \"$@\" -mindepth 1 -maxdepth 1 \\( " + badName +
                  " -exec printf '%s\\n' \"$KS_MARK dirbad\" \\; \\) -o -exec stat -f '%N%t%Sp %i %z %Fm' {} +";
    }
    return "ks_list_dirs() {\n  " + command + "\n}";
}

std::string watchedStat(const Parameters& parameters) {
    if (parameters.findIsGNU) return "find -H \"$@\" -maxdepth 0 -printf '%p\\t%y %i %s %T@\\n'";
    return "stat -L -f '%N%t%Sp %i %z %Fm' \"$@\"";
}

}  // namespace kestrow::WatchChannelScriptText
