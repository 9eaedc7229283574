/*
 * Builds the script that lists one folder and parses the BSD form of its answer. The script first
 * settles whether the folder is there and can be entered, then prints its entries, a second pass
 * over its links that follows them, and an end mark. A sentinel made for each request marks off
 * parts of the answer, so the script and its reader must be given the same one. Each pass asks for
 * one entry more than the limit, which is how a cut listing shows.
 */
#include "KestrowBase/Text.h"
#include "KestrowCore/Git/ProjectFileLister.h"
#include "KestrowCore/Remote/FolderListingReader.h"
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowModel/ProjectFileError.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <fmt/format.h>
#include <map>

namespace kestrow::RemoteFileScripts {

namespace {

using namespace std::chrono_literals;

// The writable mark comes before the first tab and the link's target after the last one, so a
// plain file's record starts with "w", a tab, "f", a tab, "f".
constexpr std::string_view gnuFields = "\\t%y\\t%Y\\t%i\\t%s\\t%T@\\t%m\\t%n\\t%U\\t%G\\t";
// Ten fields in the shared format of bsdBody plus the last one, %Y or %R. bsdListing reads them by
// position: 9 is the name and 10 the link's text or resolved path.
constexpr std::size_t bsdFieldCount = 11;

// Save files are left out only when exactly 32 lowercase hex digits stand between the prefix and
// ".part"; a name such as .kestrow-save-ab.part is still listed along with hidden files.
std::string filters(bool showingHidden) {
    std::string text = "! -name .git ! -name .DS_Store ! -name '.kestrow-save-";
    for (int digit = 0; digit < 32; ++digit) text += "[0-9a-f]";
    text += ".part'";
    if (!showingHidden) text += " ! -name '.*'";
    return text;
}

// Refusals print their word and the end mark, so they read as whole answers. The cd makes find
// print names as "./name". Adding an entry needs both write and search permission, hence the two
// tests for "w".
std::string head(const std::string& folder) {
    return "ks_d=" + shellWord(folder) + "\n" +
           "if [ ! -e \"$ks_d\" ]; then printf 'missing\\nend\\n'; exit 0; fi\n"
           "[ -d \"$ks_d\" ] || { printf 'notfolder\\nend\\n'; exit 0; }\n"
           "{ [ -r \"$ks_d\" ] && [ -x \"$ks_d\" ]; } || { printf 'denied\\n'; printf 'end\\n'; exit 0; }\n"
           "cd -- \"$ks_d\" 2>/dev/null || { printf 'denied\\n'; printf 'end\\n'; exit 0; }\n"
           "if [ -w . ] && [ -x . ]; then printf 'folder\\tw\\n'; else printf 'folder\\t-\\n'; fi\n";
}

std::string gnuBody(const std::string& folder, bool showingHidden, std::int64_t limit, const std::string& sentinel,
                    const RemoteFileDialect& dialect) {
    const std::string find = "find . -mindepth 1 -maxdepth 1 " + filters(showingHidden);
    // Each entry prints two NUL-ended pieces, its fields and its name, so the cap counts double: a
    // limit of 100 allows 202 pieces.
    const std::string cap = capNUL(2 * (limit + 1), dialect);
    // The parentheses let find go on to the fields whichever mark was printed.
    const std::string writeMark = " \\( -writable -printf w -o -printf - \\) -printf '";
    std::string text = find + writeMark + std::string(gnuFields) + "%l\\0%f\\0' 2>/dev/null | " + cap + "\n";
    text += "printf '#links\\000'\n";
    // The passes that follow links run only if a first link is found; -quit ends that search at
    // once.
    text += "if [ -n \"$(" + find + " -type l -print -quit 2>/dev/null)\" ]; then\n";
    // Under -L the fields describe the target, while -xtype l still picks the entries that are
    // links themselves. The target text is left empty, since the first pass has already sent it.
    text += "  find -L . -mindepth 1 -maxdepth 1 " + filters(showingHidden) + " -xtype l" + writeMark +
            std::string(gnuFields) + "\\0%f\\0' 2>/dev/null | " + cap + "\n";
    text += "  printf '#real\\000'\n";
    if (dialect.resolvesMissing) {
        // Each link feeds realpath two paths: a marker that holds its name, then the link. With -m
        // the marker comes back although no such path exists, so it names the link that the next
        // path belongs to, even when another link gives no result.
        text += "  " + find + " -type l -printf '/" + sentinel + "/%f\\0%p\\0' 2>/dev/null | " + cap +
                " | xargs -0 -r realpath -m -z -- 2>/dev/null\n";
    } else {
        // Prints the same marker and path pairs where realpath can't take missing paths. It runs
        // in a new shell that has none of the outer functions or variables, so both the resolver
        // and the folder are written into it.
        const std::string inner = resolveFunction(dialect) + "ks_dir=" + shellWord(folder) +
                                  "\n"
                                  "for ks_f; do\n"
                                  "  printf '/" +
                                  sentinel +
                                  "/%s\\000' \"${ks_f#./}\"\n"
                                  "  if ks_resolve \"${ks_dir%/}/${ks_f#./}\"; then printf '%s\\000' \"$ks_r\"; fi\n"
                                  "done\n";
        // One piece for each link here, so the cap is not doubled. The last "sh" fills $0; without
        // it the first link would be lost from the loop.
        text += "  " + find + " -type l -print0 2>/dev/null | " + capNUL(limit + 1, dialect) + " | xargs -0 -r sh -c " +
                shellWord(inner) + " sh\n";
    }
    text += "fi\n";
    text += "printf '#end\\000'\n";
    return text;
}

std::string bsdBody(bool showingHidden, std::int64_t limit, const std::string& sentinel) {
    const std::string f = sentinel + "_F", s = sentinel + "_S";
    // Names may hold tabs and newlines, so a token separates the fields. The leading "o" goes with
    // the octal mode.
    const std::string format =
        f + "o%p" + f + "%i" + f + "%z" + f + "%Fm" + f + "%Lp" + f + "%l" + f + "%u" + f + "%g" + f + "%f" + f + "%N";
    const std::string find = "find . -mindepth 1 -maxdepth 1 " + filters(showingHidden);
    // The stat format has no field for whether an entry is writable, so the user and group ids are
    // sent along for bsdStat.
    std::string text = "printf 'ids\\t%s\\t%s\\n' \"$(id -u)\" \"$(id -G)\"\n";
    text += find + " -print0 2>/dev/null | xargs -0 stat -f '" + format + f + "%Y" + f + "' -- 2>/dev/null | head -n " +
            std::to_string(limit + 1) + "\n";
    text += "printf '%s\\n' '" + s + "links'\n";
    // -L describes the target and %R gives its resolved path, in the place where the first pass
    // has the link's text.
    text += find + " -type l -print0 2>/dev/null | xargs -0 stat -L -f '" + format + f + "%R" + f +
            "' -- 2>/dev/null | head -n " + std::to_string(limit + 1) + "\n";
    text += "printf '%s\\n' '" + s + "end'\n";
    return text;
}

// Takes the text only if all of it is a number that fits: "501" gives 501, while "", "-1" and
// "501x" give none.
std::optional<std::uint32_t> decimal32(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string listingSentinel() {
    return RemoteToken::make("KESTROW_LINK_");
}

RemoteFileRequest<FolderListing> list(const std::string& folder, bool showingHidden, const RemoteFileDialect& dialect) {
    return list(folder, showingHidden, dialect, listingSentinel());
}

RemoteFileRequest<FolderListing> list(const std::string& folder, bool showingHidden, const RemoteFileDialect& dialect,
                                      const std::string& sentinel) {
    checkAbsolute(folder);
    std::string body = prelude() + listBody(folder, showingHidden, FolderListing::limit, sentinel, dialect);
    // The reader runs after this call has returned, so it keeps its own copies of the arguments.
    return {RemoteScript::make(std::move(body), startMark()), 20s, 4'194'304, std::nullopt,
            [folder, showingHidden, sentinel, dialect](const RemoteRunResult& result) {
                return parseList(result, folder, showingHidden, sentinel, dialect);
            }};
}

std::string listBody(const std::string& folder, bool showingHidden, std::int64_t limit, const std::string& sentinel,
                     const RemoteFileDialect& dialect) {
    if (dialect.flavour == RemoteFileDialect::Flavour::bsd) return head(folder) + bsdBody(showingHidden, limit, sentinel);
    return head(folder) + gnuBody(folder, showingHidden, limit, sentinel, dialect);
}

Listing bsdListing(const Bytes& data, const std::string& sentinel) {
    std::optional<std::uint32_t> uid;
    std::set<std::uint32_t> groups;
    Bytes rest = data;
    const std::string_view text = viewOf(data);
    // Without a whole ids line the user stays unknown, and all of the data is read as entries.
    if (text.starts_with("ids\t") && text.find('\n') != std::string_view::npos) {
        const std::size_t lf = text.find('\n');
        const std::vector<std::string> pieces = [&] {
            std::vector<std::string> all;
            std::string_view line = text.substr(0, lf);
            while (true) {
                const std::size_t tab = line.find('\t');
                all.emplace_back(line.substr(0, tab));
                if (tab == std::string_view::npos) return all;
                line.remove_prefix(tab + 1);
            }
        }();
        if (pieces.size() > 1) uid = decimal32(pieces[1]);
        if (pieces.size() > 2) {
            std::string_view ids = pieces[2];
            while (!ids.empty()) {
                const std::size_t space = ids.find(' ');
                if (auto id = decimal32(ids.substr(0, space))) groups.insert(*id);
                if (space == std::string_view::npos) break;
                ids.remove_prefix(space + 1);
            }
        }
        rest = bytesOf(text.substr(lf + 1));
    }
    const std::string field = sentinel + "_F";
    const std::vector<Bytes> sections = split(rest, sentinel + "_S");
    const TokenRecords entries = tokenRecords(sections[0], field, bsdFieldCount);
    bool linksWell = false, linksPartial = false;
    // Keyed by raw bytes, since a name need not be valid UTF-8.
    std::map<Bytes, std::vector<Bytes>> links;
    if (sections.size() > 1 && viewOf(sections[1]).starts_with("links\n")) {
        linksWell = true;
        const TokenRecords records = tokenRecords(Bytes(sections[1].begin() + 6, sections[1].end()), field, bsdFieldCount);
        linksPartial = records.partial;
        for (const auto& record : records.records) {
            if (viewOf(record[9]).starts_with("./")) links[Bytes(record[9].begin() + 2, record[9].end())] = record;
        }
    }
    Listing listing;
    // Only an answer with its links section, its end mark and no partial record counts as
    // complete.
    listing.isComplete =
        sections.size() > 2 && viewOf(sections[2]) == "end\n" && linksWell && !entries.partial && !linksPartial;
    listing.isCut = entries.records.size() >= FolderListing::limit + 1;
    // Only the first nine fields are turned into text; the name and the link's path stay bytes.
    const auto stat = [&](const std::vector<Bytes>& record) {
        std::vector<std::string> nine;
        for (std::size_t i = 0; i < 9; ++i) nine.push_back(text::validUtf8(viewOf(record[i])));
        return bsdStat(nine, uid, groups);
    };
    for (const auto& record : entries.records) {
        // A record that doesn't read is dropped and the others kept, but the listing no longer
        // counts as complete.
        if (!viewOf(record[9]).starts_with("./")) {
            listing.isComplete = false;
            continue;
        }
        const Bytes name(record[9].begin() + 2, record[9].end());
        std::optional<FileStat> own = stat(record);
        if (!own) {
            listing.isComplete = false;
            continue;
        }
        const auto flags = decimal32(viewOf(record[8]));
        RawEntry entry{name, *own, std::nullopt, flags && (*flags & 0x8000) != 0};
        // The first pass doesn't follow links, so a link arrives as broken until the links section
        // supplies its target. The target's stat then replaces it and keeps the link's text; the
        // resolved path is taken only if the target isn't a broken link too.
        if (own->kind == FileStat::Kind::brokenLink) {
            const std::string link = text::validUtf8(viewOf(record[10]));
            std::optional<FileStat> target;
            const auto found = links.find(name);
            if (found != links.end()) target = stat(found->second);
            if (target) {
                target->linkTarget = link;
                if (target->kind != FileStat::Kind::brokenLink) entry.resolved = found->second[10];
                entry.stat = *target;
            } else {
                entry.stat.linkTarget = link;
            }
        }
        listing.entries.push_back(std::move(entry));
    }
    return listing;
}

FolderListing parseList(const RemoteRunResult& result, const std::string& folder, bool showingHidden,
                        const std::string& sentinel, const RemoteFileDialect& dialect) {
    FolderListingReader reader(folder, showingHidden, sentinel, dialect);
    reader.feed(result.output);
    return reader.finish(result.isTruncated);
}

}  // namespace kestrow::RemoteFileScripts
