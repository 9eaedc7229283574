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

constexpr std::string_view gnuFields = "\\t%y\\t%Y\\t%i\\t%s\\t%T@\\t%m\\t%n\\t%U\\t%G\\t";
constexpr std::size_t bsdFieldCount = 11;

std::string filters(bool showingHidden) {
    std::string text = "! -name .git ! -name .DS_Store ! -name '.kestrow-save-";
    for (int digit = 0; digit < 32; ++digit) text += "[0-9a-f]";
    text += ".part'";
    if (!showingHidden) text += " ! -name '.*'";
    return text;
}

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
    const std::string cap = capNUL(2 * (limit + 1), dialect);
    const std::string writeMark = " \\( -writable -printf w -o -printf - \\) -printf '";
    std::string text = find + writeMark + std::string(gnuFields) + "%l\\0%f\\0' 2>/dev/null | " + cap + "\n";
    text += "printf '#links\\000'\n";
    text += "if [ -n \"$(" + find + " -type l -print -quit 2>/dev/null)\" ]; then\n";
    text += "  find -L . -mindepth 1 -maxdepth 1 " + filters(showingHidden) + " -xtype l" + writeMark +
            std::string(gnuFields) + "\\0%f\\0' 2>/dev/null | " + cap + "\n";
    text += "  printf '#real\\000'\n";
    if (dialect.resolvesMissing) {
        text += "  " + find + " -type l -printf '/" + sentinel + "/%f\\0%p\\0' 2>/dev/null | " + cap +
                " | xargs -0 -r realpath -m -z -- 2>/dev/null\n";
    } else {
        const std::string inner = resolveFunction(dialect) + "ks_dir=" + shellWord(folder) +
                                  "\n"
                                  "for ks_f; do\n"
                                  "  printf '/" +
                                  sentinel +
                                  "/%s\\000' \"${ks_f#./}\"\n"
                                  "  if ks_resolve \"${ks_dir%/}/${ks_f#./}\"; then printf '%s\\000' \"$ks_r\"; fi\n"
                                  "done\n";
        text += "  " + find + " -type l -print0 2>/dev/null | " + capNUL(limit + 1, dialect) + " | xargs -0 -r sh -c " +
                shellWord(inner) + " sh\n";
    }
    text += "fi\n";
    text += "printf '#end\\000'\n";
    return text;
}

std::string bsdBody(bool showingHidden, std::int64_t limit, const std::string& sentinel) {
    const std::string f = sentinel + "_F", s = sentinel + "_S";
    const std::string format =
        f + "o%p" + f + "%i" + f + "%z" + f + "%Fm" + f + "%Lp" + f + "%l" + f + "%u" + f + "%g" + f + "%f" + f + "%N";
    const std::string find = "find . -mindepth 1 -maxdepth 1 " + filters(showingHidden);
    std::string text = "printf 'ids\\t%s\\t%s\\n' \"$(id -u)\" \"$(id -G)\"\n";
    text += find + " -print0 2>/dev/null | xargs -0 stat -f '" + format + f + "%Y" + f + "' -- 2>/dev/null | head -n " +
            std::to_string(limit + 1) + "\n";
    text += "printf '%s\\n' '" + s + "links'\n";
    text += find + " -type l -print0 2>/dev/null | xargs -0 stat -L -f '" + format + f + "%R" + f +
            "' -- 2>/dev/null | head -n " + std::to_string(limit + 1) + "\n";
    text += "printf '%s\\n' '" + s + "end'\n";
    return text;
}

std::string lossy(const Bytes& bytes) {
    return text::validUtf8(viewOf(bytes));
}

// At most 11 fields cut at TAB, the last keeping any further TABs; views into the text.
struct TabFields {
    std::array<std::string_view, 11> fields{};
    std::size_t count = 0;

    explicit TabFields(std::string_view rest) {
        while (count + 1 < fields.size()) {
            const std::size_t tab = rest.find('\t');
            if (tab == std::string_view::npos) break;
            fields[count++] = rest.substr(0, tab);
            rest.remove_prefix(tab + 1);
        }
        fields[count++] = rest;
    }

    // The stat of the first ten fields.
    std::optional<FileStat> stat(std::optional<std::string> link) const {
        return gnuStat(std::span<const std::string_view>(fields.data(), std::min<std::size_t>(count, 10)),
                                          std::move(link));
    }
};

std::optional<std::string> strictName(std::string_view bytes) {
    if (!text::isValidUtf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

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
    listing.isComplete =
        sections.size() > 2 && viewOf(sections[2]) == "end\n" && linksWell && !entries.partial && !linksPartial;
    listing.isCut = entries.records.size() >= FolderListing::limit + 1;
    const auto stat = [&](const std::vector<Bytes>& record) {
        std::vector<std::string> nine;
        for (std::size_t i = 0; i < 9; ++i) nine.push_back(lossy(record[i]));
        return bsdStat(nine, uid, groups);
    };
    for (const auto& record : entries.records) {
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
        if (own->kind == FileStat::Kind::brokenLink) {
            const std::string link = lossy(record[10]);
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

// The reader of a listing's answer, beside the script it reads.
namespace kestrow {

using RemoteFileScripts::strictName;
using RemoteFileScripts::TabFields;

FolderListingReader::FolderListingReader(std::string folder, bool showingHidden, std::string sentinel, RemoteFileDialect dialect)
    : folder_(std::move(folder)),
      prefix_(folder_.ends_with('/') ? folder_ : folder_ + "/"),
      showingHidden_(showingHidden),
      sentinel_(std::move(sentinel)),
      dialect_(std::move(dialect)) {}

void FolderListingReader::feed(std::span<const std::uint8_t> piece) {
    answer_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    if (!body_) {
        const std::size_t lf = answer_.find('\n');
        if (lf == std::string::npos) return;
        body_ = lf + 1;
        partAt_ = scanned_ = *body_;
    }
    if (dialect_.flavour != RemoteFileDialect::Flavour::bsd && answer_.starts_with("folder\t")) readParts();
}

// The entries' section is pairs of parts, a stat and a name, until a "#links" where a pair would
// begin; each pair is read as soon as its name is whole. What follows waits for the answer's end.
void FolderListingReader::readParts() {
    while (!restAt_) {
        const std::size_t end = answer_.find('\0', scanned_);
        if (end == std::string::npos) {
            scanned_ = answer_.size();
            return;
        }
        const std::size_t at = partAt_, size = end - partAt_;
        partAt_ = scanned_ = end + 1;
        if (!pendingStat_) {
            if (std::string_view(answer_).substr(at, size) == "#links") {
                restAt_ = partAt_;
            } else {
                pendingStat_.emplace(at, size);
            }
            continue;
        }
        const auto [statAt, statSize] = *pendingStat_;
        pendingStat_.reset();
        entry(statAt, statSize, at, size);
    }
}

void FolderListingReader::entry(std::size_t statAt, std::size_t statSize, std::size_t nameAt, std::size_t nameSize) {
    ++pairs_;
    const std::string_view answer(answer_);
    const TabFields pieces(answer.substr(statAt, statSize));
    std::optional<FileStat> own = pieces.count < 11 ? std::nullopt : pieces.stat(std::nullopt);
    if (!own) {
        allRead_ = false;
        return;
    }
    if (pieces.fields[1] == "l") {
        slots_.emplace_back(PendingLink{statAt, statSize, nameAt, nameSize});
        return;
    }
    if (std::optional<Kept> kept = admitted(Raw{answer.substr(nameAt, nameSize), std::move(*own)})) {
        slots_.emplace_back(std::move(*kept));
    }
}

std::optional<FolderListingReader::Kept> FolderListingReader::admitted(const Raw& raw) {
    const std::optional<std::string> name = strictName(raw.name);
    if (!name || name->empty() || name->find('/') != std::string::npos) {
        ++unshown_;
        return std::nullopt;
    }
    if (ProjectDirectory::isAlwaysHidden(*name) || ProjectDirectory::isTransient(*name)) return std::nullopt;
    const bool hidden = name->starts_with('.') || raw.hiddenFlag;
    if (hidden && !showingHidden_) return std::nullopt;
    FolderListing::Entry kept{*name, prefix_ + *name, std::nullopt, raw.stat, hidden};
    if (!raw.stat.linkTarget) {
        kept.resolvedPath = kept.path;
    } else if (raw.stat.kind != FileStat::Kind::brokenLink) {
        if (!raw.resolved) {
            allRead_ = false;
            return std::nullopt;
        }
        const std::optional<std::string> resolved = strictName(*raw.resolved);
        if (!resolved) {
            ++unshown_;
            return std::nullopt;
        }
        kept.resolvedPath = *resolved;
    }
    LocalizedStandardKey key(kept.name);
    return Kept{std::move(kept), std::move(key)};
}

// The links' own stats follow the entries, then what each link resolves to, then "#end". Each
// link of the entries takes its target's stat, or is a broken link without one.
void FolderListingReader::readGnuRest() {
    const std::string_view answer(answer_);
    std::vector<std::string_view> parts;
    if (restAt_) {
        for (std::size_t start = *restAt_, at; (at = answer.find('\0', start)) != std::string_view::npos; start = at + 1) {
            parts.push_back(answer.substr(start, at - start));
        }
    }
    const auto is = [&](std::size_t at, std::string_view word) { return at < parts.size() && parts[at] == word; };
    std::size_t at = 0;
    std::map<std::string_view, std::string_view> linkStats;
    while (at < parts.size() && !is(at, "#real") && !is(at, "#end") && at + 1 < parts.size()) {
        linkStats[parts[at + 1]] = parts[at];
        at += 2;
    }
    std::map<std::string_view, std::string_view> resolutions;
    if (is(at, "#real")) {
        const std::string marker = "/" + sentinel_ + "/";
        std::optional<std::string_view> pending;
        for (++at; at < parts.size() && !is(at, "#end"); ++at) {
            const std::string_view part = parts[at];
            if (part.starts_with(marker)) {
                pending = part.substr(marker.size());
            } else if (pending) {
                resolutions[*pending] = parts[at];
                pending.reset();
            }
        }
    }
    if (!restAt_ || !is(at, "#end")) allRead_ = false;
    isCut_ = pairs_ >= FolderListing::limit + 1;
    for (auto& slot : slots_) {
        const auto* link = std::get_if<PendingLink>(&slot);
        if (!link) continue;
        const std::string_view name = answer.substr(link->nameAt, link->nameSize);
        const TabFields pieces(answer.substr(link->statAt, link->statSize));
        Raw raw{name, *pieces.stat(std::nullopt)};
        const std::string target = text::validUtf8(pieces.fields[10]);
        std::optional<FileStat> stat;
        if (auto found = linkStats.find(name); found != linkStats.end()) stat = TabFields(found->second).stat(target);
        if (stat) {
            raw.stat = *stat;
        } else {
            raw.stat.kind = FileStat::Kind::brokenLink;
            raw.stat.linkTarget = target;
        }
        if (auto found = resolutions.find(name); found != resolutions.end()) raw.resolved = found->second;
        if (std::optional<Kept> kept = admitted(raw)) {
            slot = std::move(*kept);
        } else {
            slot = PendingLink{};
        }
    }
}

void FolderListingReader::readBsd() {
    const RemoteFileScripts::Listing raw =
        RemoteFileScripts::bsdListing(bytesOf(std::string_view(answer_).substr(*body_)), sentinel_);
    if (!raw.isComplete) allRead_ = false;
    isCut_ = raw.isCut;
    unshown_ += raw.unreadableNames;
    for (const RemoteFileScripts::RawEntry& entry : raw.entries) {
        std::optional<std::string_view> resolved;
        if (entry.resolved) resolved = viewOf(*entry.resolved);
        if (std::optional<Kept> kept = admitted(Raw{viewOf(entry.name), entry.stat, resolved, entry.hiddenFlag})) {
            slots_.emplace_back(std::move(*kept));
        }
    }
}

FolderListing FolderListingReader::finish(bool truncated) {
    if (!body_) throw ProjectFileError::failed("the folder's listing stopped before it began");
    const std::string first = text::validUtf8(std::string_view(answer_).substr(0, *body_ - 1));
    FolderListing listing;
    if (first == "folder\tw") {
        listing.isWritable = true;
    } else if (first == "folder\t-") {
        listing.isWritable = false;
    } else if (first == "missing") {
        throw ProjectFileError::failed("No such file or directory");
    } else if (first == "notfolder") {
        throw ProjectFileError::failed("Not a directory");
    } else if (first == "denied") {
        throw ProjectFileError::failed("Permission denied");
    } else {
        throw ProjectFileError::failed("the folder's listing began with something else");
    }
    if (dialect_.flavour == RemoteFileDialect::Flavour::bsd) {
        readBsd();
    } else {
        readParts();
        readGnuRest();
    }
    std::vector<Kept> kept;
    kept.reserve(slots_.size());
    for (auto& slot : slots_) {
        if (auto* one = std::get_if<Kept>(&slot)) kept.push_back(std::move(*one));
    }
    slots_.clear();
    listing.isComplete = allRead_ && !truncated;
    listing.unshownCount = unshown_;
    const std::string limitNotice =
        "Only the first " + RemoteFileScripts::grouped(FolderListing::limit) + " entries of this folder are listed.";
    if (kept.size() > FolderListing::limit) {
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(FolderListing::limit), kept.end());
        listing.isComplete = false;
        listing.notice = limitNotice;
    } else if (isCut_) {
        listing.isComplete = false;
        listing.notice = limitNotice;
    } else if (listing.unshownCount == 1) {
        listing.isComplete = false;
        listing.notice = "1 name can't be shown";
    } else if (listing.unshownCount > 1) {
        listing.isComplete = false;
        listing.notice = std::to_string(listing.unshownCount) + " names can't be shown";
    }
    // Each name was folded once, as it came, for the sort.
    std::vector<std::size_t> order(kept.size());
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const bool aFolder = kept[a].entry.stat.kind == FileStat::Kind::folder;
        const bool bFolder = kept[b].entry.stat.kind == FileStat::Kind::folder;
        if (aFolder != bFolder) return aFolder;
        return kept[a].key.compare(kept[b].key) < 0;
    });
    listing.entries.reserve(order.size());
    for (const std::size_t index : order) listing.entries.push_back(std::move(kept[index].entry));
    return listing;
}

}  // namespace kestrow
