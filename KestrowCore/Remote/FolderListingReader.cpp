/*
 * Turns a remote script's raw answer into a sorted FolderListing. feed gathers bytes in answer_
 * and, unless the machine is BSD, passes each whole stat and name pair through entry and admitted
 * into slots_, where links only hold their place. finish checks the first line, reads what is
 * left, fills the links' places, cuts to the limit and sorts. What goes wrong with single entries
 * is kept in allRead_, unshown_ and isCut_ and lowers the listing's completeness, while a bad
 * first line throws. finish moves the collected entries out, so it is to be called once, after the
 * last feed.
 */
#include "KestrowCore/Remote/FolderListingReader.h"

#include "KestrowBase/Text.h"
#include "KestrowCore/Git/ProjectFileLister.h"
#include "KestrowCore/Remote/RemoteFileScripts.h"
#include "KestrowModel/ProjectFileError.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrow {

namespace {

using RemoteFileScripts::gnuStat;

// At most 11 fields cut at TAB, the last keeping any further TABs; views into the text.
struct TabFields {
    // With ten TABs or more, field 10 takes all that is left, so a link target that itself holds
    // TABs stays whole.
    std::array<std::string_view, 11> fields{};
    std::size_t count = 0;

    // "a\tb" gives the fields "a" and "b" and a count of 2. Empty text still counts as one empty
    // field, so count is never 0.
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
        // The eleventh field is left out here, because it is a link's raw target; the caller
        // passes the decoded target as link instead.
        return gnuStat(std::span<const std::string_view>(fields.data(), std::min<std::size_t>(count, 10)),
                                          std::move(link));
    }
};

// Refuses bytes that aren't valid UTF-8 instead of mending them, since a path built from a mended
// name would no longer name the same file.
std::optional<std::string> strictName(std::string_view bytes) {
    if (!text::isValidUtf8(bytes)) return std::nullopt;
    return std::string(bytes);
}

}  // namespace

// prefix_ is built from the folder_ member, so folder_ must stay declared before it. "/srv" gives
// the prefix "/srv/", while "/" stays "/", so that a child becomes "/etc" and not "//etc".
FolderListingReader::FolderListingReader(std::string folder, bool showingHidden, std::string sentinel, RemoteFileDialect dialect)
    : folder_(std::move(folder)),
      prefix_(folder_.ends_with('/') ? folder_ : folder_ + "/"),
      showingHidden_(showingHidden),
      sentinel_(std::move(sentinel)),
      dialect_(std::move(dialect)) {}

void FolderListingReader::feed(std::span<const std::uint8_t> piece) {
    answer_.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    // Until the first line is whole nothing can be read, as that line says whether parts follow at
    // all.
    if (!body_) {
        const std::size_t lf = answer_.find('\n');
        if (lf == std::string::npos) return;
        body_ = lf + 1;
        partAt_ = scanned_ = *body_;
    }
    // An answer such as "missing" has no parts, so it is left for finish to turn into an error.
    if (dialect_.flavour != RemoteFileDialect::Flavour::bsd && answer_.starts_with("folder\t")) readParts();
}

// The entries' section is pairs of parts, a stat and a name, until a "#links" where a pair would
// begin; each pair is read as soon as its name is whole. What follows waits for the answer's end.
void FolderListingReader::readParts() {
    while (!restAt_) {
        const std::size_t end = answer_.find('\0', scanned_);
        if (end == std::string::npos) {
            // The bytes so far hold no further NUL, so the next call searches only what feed adds.
            // partAt_ stays at the part's beginning.
            scanned_ = answer_.size();
            return;
        }
        // Both values must be taken before partAt_ moves on to the next part.
        const std::size_t at = partAt_, size = end - partAt_;
        partAt_ = scanned_ = end + 1;
        if (!pendingStat_) {
            // The word is looked for only where a stat is due, so a file that is really named
            // "#links" is still read as a name.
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

// Takes offsets, not views, because answer_ may move in memory when feed appends to it. Views made
// in here are used up before the call returns.
void FolderListingReader::entry(std::size_t statAt, std::size_t statSize, std::size_t nameAt, std::size_t nameSize) {
    // Counted before any check or filter, so that the limit test in readGnuRest sees hidden and
    // unreadable entries too.
    ++pairs_;
    const std::string_view answer(answer_);
    const TabFields pieces(answer.substr(statAt, statSize));
    // Even an entry that is no link must bring all eleven fields; fewer mean a damaged pair, which
    // is skipped and makes the listing incomplete.
    std::optional<FileStat> own = pieces.count < 11 ? std::nullopt : pieces.stat(std::nullopt);
    if (!own) {
        allRead_ = false;
        return;
    }
    if (pieces.fields[1] == "l") {
        // The link takes its slot now, which keeps its place in the order of arrival until
        // readGnuRest can fill it.
        slots_.emplace_back(PendingLink{statAt, statSize, nameAt, nameSize});
        return;
    }
    if (std::optional<Kept> kept = admitted(Raw{answer.substr(nameAt, nameSize), std::move(*own)})) {
        slots_.emplace_back(std::move(*kept));
    }
}

// Both dialects' entries pass through here. A name that can't be shown raises unshown_, whereas
// one that is filtered out on purpose leaves no trace in the counts.
std::optional<FolderListingReader::Kept> FolderListingReader::admitted(const Raw& raw) {
    const std::optional<std::string> name = strictName(raw.name);
    // A name with a slash would make prefix_ + name point into another folder.
    if (!name || name->empty() || name->find('/') != std::string::npos) {
        ++unshown_;
        return std::nullopt;
    }
    if (ProjectDirectory::isAlwaysHidden(*name) || ProjectDirectory::isTransient(*name)) return std::nullopt;
    const bool hidden = name->starts_with('.') || raw.hiddenFlag;
    if (hidden && !showingHidden_) return std::nullopt;
    FolderListing::Entry kept{*name, prefix_ + *name, std::nullopt, raw.stat, hidden};
    // Anything but a link resolves to its own path. A broken link keeps resolvedPath empty, and a
    // working one must bring its resolution, or the listing counts as incomplete.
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
        // Only parts closed by a NUL are taken, so a piece cut off at the answer's end is dropped.
        for (std::size_t start = *restAt_, at; (at = answer.find('\0', start)) != std::string_view::npos; start = at + 1) {
            parts.push_back(answer.substr(start, at - start));
        }
    }
    const auto is = [&](std::size_t at, std::string_view word) { return at < parts.size() && parts[at] == word; };
    std::size_t at = 0;
    std::map<std::string_view, std::string_view> linkStats;
    // Here too the stat comes before the name, and the name becomes the key. A lone part at the
    // end has no partner and stops the loop.
    while (at < parts.size() && !is(at, "#real") && !is(at, "#end") && at + 1 < parts.size()) {
        linkStats[parts[at + 1]] = parts[at];
        at += 2;
    }
    std::map<std::string_view, std::string_view> resolutions;
    if (is(at, "#real")) {
        // With the sentinel "S", the part "/S/src" announces the link "src", and the part
        // "/data/src" after it becomes its resolution. When another marker follows directly, the
        // first link stays without one.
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
    // "#end" is the proof that the answer arrived whole; without it the entries are still listed,
    // but as incomplete.
    if (!restAt_ || !is(at, "#end")) allRead_ = false;
    isCut_ = pairs_ >= FolderListing::limit + 1;
    for (auto& slot : slots_) {
        const auto* link = std::get_if<PendingLink>(&slot);
        if (!link) continue;
        const std::string_view name = answer.substr(link->nameAt, link->nameSize);
        const TabFields pieces(answer.substr(link->statAt, link->statSize));
        // The stat can be dereferenced because entry made a slot only after the same bytes had
        // given one.
        Raw raw{name, *pieces.stat(std::nullopt)};
        const std::string target = text::validUtf8(pieces.fields[10]);
        std::optional<FileStat> stat;
        if (auto found = linkStats.find(name); found != linkStats.end()) stat = TabFields(found->second).stat(target);
        if (stat) {
            raw.stat = *stat;
        } else {
            // The link's own stat stays in use, with only its kind and target changed.
            raw.stat.kind = FileStat::Kind::brokenLink;
            raw.stat.linkTarget = target;
        }
        if (auto found = resolutions.find(name); found != resolutions.end()) raw.resolved = found->second;
        if (std::optional<Kept> kept = admitted(raw)) {
            slot = std::move(*kept);
        } else {
            // A refused link leaves a placeholder, which finish passes over.
            slot = PendingLink{};
        }
    }
}

// The parser hands over each entry with its resolution, so no link has to wait and slots_ receives
// only finished entries.
void FolderListingReader::readBsd() {
    const RemoteFileScripts::Listing raw =
        RemoteFileScripts::bsdListing(bytesOf(std::string_view(answer_).substr(*body_)), sentinel_);
    if (!raw.isComplete) allRead_ = false;
    isCut_ = raw.isCut;
    // These names were already refused by the parser and join those that admitted counts.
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
    // Leaves out the line feed: for "folder\tw" it stands at 8, body_ is 9, and the first 8 bytes
    // are compared.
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
    // The cut comes before the sort, so the entries that arrived first stay, not those first by
    // name. A limit notice takes precedence over one about names, but unshownCount is set either
    // way.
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
    // Sorting indices spares moving whole entries about; each entry is moved once, at the end.
    for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const bool aFolder = kept[a].entry.stat.kind == FileStat::Kind::folder;
        const bool bFolder = kept[b].entry.stat.kind == FileStat::Kind::folder;
        // Folders come before everything else, and names decide within each group. Equal keys keep
        // their order of arrival.
        if (aFolder != bFolder) return aFolder;
        return kept[a].key.compare(kept[b].key) < 0;
    });
    listing.entries.reserve(order.size());
    for (const std::size_t index : order) listing.entries.push_back(std::move(kept[index].entry));
    return listing;
}

}  // namespace kestrow
