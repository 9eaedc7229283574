/*
 * Turns typed text into a start, middle components and a last piece, then completes it against
 * real folders. A set of up to six places is carried from component to component, every listing
 * going through one Reader that caps and remembers the reads. The last piece turns the surviving
 * places into rows, which are matched to known sessions, sorted by tier and stripped of repeats.
 * When no choice comes out of this, the typed words are searched among the known folders instead.
 */
#include "KestrowCore/Files/FolderPaths.h"

#include "KestrowBase/Task.h"
#include "KestrowBase/Text.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/Files/LocalizedStandardOrder.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/SearchText.h"

#include <algorithm>
#include <set>
#include <unordered_set>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// Counts distinct paths per completion, failed reads included, since Reader stores both.
constexpr std::size_t folderReadLimit = 16;
// Applied to the places of a named start and again after each middle component, so one level of
// the walk lists at most six folders.
constexpr std::size_t placeLimit = 6;

// A subfolder reached from a place: its link's destination, else the folder's real path joined
// with its name.
std::string realPathOf(const FolderEntries& entries, const FolderEntries::Folder& folder) {
    return folder.target ? *folder.target : FilePathText::joined(entries.realPath, folder.name);
}

}  // namespace

std::optional<FolderPaths::Typed> FolderPaths::parse(std::string_view input) {
    const std::string text = text::trimmed(input);
    Typed typed;
    std::string rest;
    if (text == "~") {
        typed.start = Typed::Start::home();
        return typed;
    }
    if (text.starts_with("~/")) {
        typed.start = Typed::Start::home();
        rest = text.substr(2);
    } else if (text.starts_with('/')) {
        typed.start = Typed::Start::root();
        rest = text.substr(1);
    } else {
        const std::size_t slash = text.find('/');
        // A single word is no path, and neither is a tilde followed by a name, as in "~ann/src";
        // only "~" and "~/" stand for the home folder.
        if (slash == std::string::npos || text.starts_with('~')) {
            return std::nullopt;
        }
        const std::string first = text.substr(0, slash);
        if (first == "." || first == "..") {
            return std::nullopt;
        }
        typed.start = Typed::Start::named(first);
        rest = text.substr(slash + 1);
    }
    std::vector<std::string> pieces;
    std::size_t position = 0;
    // Splits at every slash and keeps empty pieces, so there is at least one piece and back()
    // below is valid. For "/usr//lib/./x" the rest gives "usr", "", "lib", "." and "x": middle
    // becomes usr and lib, last becomes x.
    while (true) {
        const std::size_t slash = rest.find('/', position);
        pieces.push_back(rest.substr(position, slash == std::string::npos ? std::string::npos : slash - position));
        if (slash == std::string::npos) {
            break;
        }
        position = slash + 1;
    }
    typed.last = pieces.back();
    pieces.pop_back();
    for (std::string& piece : pieces) {
        if (!piece.empty() && piece != ".") {
            typed.middle.push_back(std::move(piece));
        }
    }
    // A closing "." acts like a closing slash: "~/src/." lists what is in src, just as "~/src/"
    // does.
    if (typed.last == ".") {
        typed.last.clear();
    }
    return typed;
}

FolderPaths::Reader::Reader(SubfolderReading& reading, const ContinuousClock& clock)
    : reading_(reading), clock_(clock), began_(clock.now()) {}

std::optional<FolderEntries> FolderPaths::Reader::entries(const std::string& path) {
    // Looked up before the limits, so a folder that was already read stays available after the
    // budget has run out.
    if (const auto found = read_.find(path); found != read_.end()) {
        return found->second;
    }
    if (read_.size() >= folderReadLimit) {
        return std::nullopt;
    }
    if (clock_.now() - began_ >= reading_.keystrokeBudget() || Task::isCancelled()) {
        return std::nullopt;
    }
    std::optional<FolderEntries> answer = reading_.entries(asFolderPath(fs::path(path)));
    // A missing answer is stored too: it is not asked for again and uses up one of the 16 reads.
    read_.emplace(path, answer);
    return answer;
}

bool FolderPaths::Ranked::isBefore(const Ranked& a, const Ranked& b) {
    // The tier outweighs any date: an exact match without sessions (1) comes before a longer name
    // whose sessions were used a minute ago (2).
    if (a.tier != b.tier) {
        return static_cast<int>(a.tier) < static_cast<int>(b.tier);
    }
    if (a.used.has_value() != b.used.has_value()) {
        return a.used.has_value();
    }
    if (a.used && *a.used != *b.used) {
        return *a.used > *b.used;
    }
    return localizedStandardCompare(a.path, b.path) < 0;
}

std::vector<FolderPaths::Place> FolderPaths::places(const std::string& named, const std::vector<std::string>& among,
                                                    const std::string& home, Reader& reader) {
    const std::string folded = SearchText::fold(named);
    std::set<std::string> found;
    // Climbs from each known folder towards the root, testing the folder itself first. With home
    // /home/ann, the known folder /home/ann/work/app tests app, then work, and stops on reaching
    // home. The stop also covers the ancestors of home, so those never become places.
    for (const std::string& known : among) {
        std::string p = known;
        while (p != "/") {
            if (p == home || home.starts_with(p + "/")) {
                break;
            }
            if (FilePathText::components(p).size() < 2) {
                break;
            }
            if (SearchText::fold(FilePathText::name(p)) == folded) {
                found.insert(p);
            }
            p = FilePathText::parent(p);
        }
    }
    // This listing draws on the same 16 reads as the later walk. If it is refused, the places
    // found among the known folders still stand.
    if (const std::optional<FolderEntries> entries = reader.entries(home)) {
        for (const FolderEntries::Folder& folder : entries->folders) {
            if (folder.folded == folded) {
                found.insert(FilePathText::joined(home, folder.name));
            }
        }
    }
    std::vector<Place> result;
    // The set has already removed repeats and sorted by text, so the cut at six keeps the first
    // paths in that order, not the most recently used.
    for (const std::string& path : found) {
        if (result.size() == placeLimit) {
            break;
        }
        result.push_back(Place{path, std::nullopt});
    }
    return result;
}

std::vector<FolderPaths::Place> FolderPaths::unique(const std::vector<Place>& places) {
    std::unordered_set<std::string> seen;
    std::vector<Place> result;
    for (const Place& place : places) {
        // Only the path decides; the first place's real path is kept.
        if (seen.insert(place.path).second) {
            result.push_back(place);
        }
    }
    return result;
}

std::string FolderPaths::typedText(const Typed& typed) {
    std::string text;
    switch (typed.start.kind) {
    case Typed::Start::Kind::named:
        text = typed.start.name;
        break;
    case Typed::Start::Kind::home:
        text = "~";
        break;
    case Typed::Start::Kind::root:
        break;
    }
    // The blank goes before each word, so a root start yields a leading blank: "/usr/li" becomes "
    // usr li", and "~/src/a" becomes "~ src a".
    for (const std::string& component : typed.middle) {
        text += " " + component;
    }
    text += " " + typed.last;
    return text;
}

std::optional<FolderHit> FolderPaths::session(const std::string& path,
                                              const std::unordered_map<std::string, FolderHit>& sessions) {
    if (const auto found = sessions.find(path); found != sessions.end()) {
        return found->second;
    }
    if (path.starts_with("/private/")) {
        // Dropping eight characters removes "/private" and keeps the slash after it:
        // "/private/var/x" is looked up as "/var/x". The path as given was tried first.
        if (const auto found = sessions.find(path.substr(8)); found != sessions.end()) {
            return found->second;
        }
    }
    return std::nullopt;
}

std::vector<FolderChoice> FolderPaths::choices(const Typed& typed, const std::vector<FolderSearch::Candidate>& known,
                                               const fs::path& home, SubfolderReading& folders, std::size_t limit,
                                               const ContinuousClock* clock) {
    // Reader holds a reference to its clock, so the fallback clock is a local declared before it
    // and outlives it. The keystroke budget starts running when the reader is built.
    const SystemContinuousClock systemClock;
    Reader reader(folders, clock ? *clock : systemClock);

    std::vector<FolderHit> localHits;
    for (const FolderSearch::Candidate& candidate : known) {
        // The walk covers this computer's folders, so projects on another machine or marked
        // missing cannot label a row. They remain in known, which the word search at the end
        // receives whole.
        if (!candidate.hit.project.machine && !candidate.hit.project.isMissing) {
            localHits.push_back(candidate.hit);
        }
    }
    std::unordered_map<std::string, FolderHit> sessions;
    std::vector<std::string> localPaths;
    for (const FolderHit& hit : localHits) {
        std::string key = ProjectKey::canonical(hit.project.path);
        localPaths.push_back(key);
        // With several hits for one canonical path, emplace keeps the first, so the order of known
        // decides.
        sessions.emplace(std::move(key), hit);
    }
    const std::string homePath = FilePaths::key(home);

    std::vector<Place> current;
    switch (typed.start.kind) {
    case Typed::Start::Kind::root:
        current = {Place{"/", std::nullopt}};
        break;
    case Typed::Start::Kind::home:
        current = {Place{homePath, std::nullopt}};
        break;
    case Typed::Start::Kind::named:
        current = places(typed.start.name, localPaths, homePath, reader);
        break;
    }

    std::vector<Row> rows;
    for (std::size_t index = 0; index < typed.middle.size(); ++index) {
        const std::string& component = typed.middle[index];
        const std::string folded = SearchText::fold(component);
        std::vector<Place> next;
        for (const Place& place : current) {
            // Goes up from the path as reached, not from a link's destination, and costs no read.
            // The real path is unknown afterwards.
            if (component == "..") {
                next.push_back(Place{FilePathText::parent(place.path), std::nullopt});
                continue;
            }
            const std::optional<FolderEntries> entries = reader.entries(place.path);
            if (!entries) {
                continue;
            }
            bool matched = false;
            for (const FolderEntries::Folder& folder : entries->folders) {
                if (folder.folded == folded) {
                    // Every folder whose name folds alike goes on. The path keeps the form the
                    // user is typing through, while the real path is carried along so that
                    // sessions recorded at a link's destination can be found.
                    next.push_back(Place{FilePathText::joined(place.path, folder.name), realPathOf(*entries, folder)});
                    matched = true;
                }
            }
            // The first missing component ends this place's walk with an offer to make everything
            // still typed. If new is absent from /home/ann, "~/new/app/x" offers
            // /home/ann/new/app/x. A file of that name blocks the offer, and so does any remaining
            // piece that is not a plain name.
            if (!matched && typed.isFromTheTop() && !entries->foldedOthers.contains(folded)) {
                std::vector<std::string> pieces(typed.middle.begin() + static_cast<std::ptrdiff_t>(index),
                                                typed.middle.end());
                if (!typed.last.empty()) {
                    pieces.push_back(typed.last);
                }
                if (std::all_of(pieces.begin(), pieces.end(), [](const std::string& piece) {
                        return FilePathText::isPlainName(piece);
                    })) {
                    std::string path = place.path;
                    for (const std::string& piece : pieces) {
                        path = FilePathText::joined(path, piece);
                    }
                    rows.push_back(Row{path, std::nullopt, Row::Tier::make});
                }
            }
        }
        // Repeats arise when ".." takes sibling places to one parent; removing them before the cut
        // leaves the six slots to distinct folders.
        current = unique(next);
        if (current.size() > placeLimit) {
            current.resize(placeLimit);
        }
    }

    const std::string foldedLast = SearchText::fold(typed.last);
    for (const Place& place : current) {
        // After a closing slash the folder itself heads the list, except for the root, followed by
        // its subfolders without the dot-named ones.
        if (typed.last.empty()) {
            if (place.path != "/") {
                rows.push_back(Row{place.path, place.realPath, Row::Tier::typed});
            }
            if (const std::optional<FolderEntries> entries = reader.entries(place.path)) {
                for (const FolderEntries::Folder& folder : entries->folders) {
                    if (!folder.name.starts_with('.')) {
                        rows.push_back(Row{FilePathText::joined(place.path, folder.name), realPathOf(*entries, folder),
                                           Row::Tier::begins});
                    }
                }
            }
            continue;
        }
        if (typed.last == "..") {
            rows.push_back(Row{FilePathText::parent(place.path), std::nullopt, Row::Tier::typed});
            continue;
        }
        const std::optional<FolderEntries> entries = reader.entries(place.path);
        if (!entries) {
            continue;
        }
        bool anyExact = false;
        for (const FolderEntries::Folder& folder : entries->folders) {
            if (!folder.folded.starts_with(foldedLast)) {
                continue;
            }
            // Dot-named folders appear only once the user types the dot.
            if (folder.name.starts_with('.') && !typed.last.starts_with('.')) {
                continue;
            }
            const bool exact = folder.folded == foldedLast;
            anyExact = anyExact || exact;
            rows.push_back(Row{FilePathText::joined(place.path, folder.name), realPathOf(*entries, folder),
                               exact ? Row::Tier::exact : Row::Tier::begins});
        }
        // Prefix matches do not prevent the offer to make: with only kestrow present, "~/src/ke"
        // gives kestrow and also a new ke. An existing ke, folder or not, rules it out.
        if (typed.isFromTheTop() && !anyExact && !entries->foldedOthers.contains(foldedLast) &&
            FilePathText::isPlainName(typed.last)) {
            rows.push_back(Row{FilePathText::joined(place.path, typed.last), std::nullopt, Row::Tier::make});
        }
    }

    std::vector<Ranked> ranked;
    for (const Row& row : rows) {
        const fs::path url = asFolderPath(fs::path(row.path));
        if (row.tier == Row::Tier::make) {
            ranked.push_back(Ranked{FolderChoice::create(url), Row::Tier::make, std::nullopt, row.path});
            continue;
        }
        std::optional<FolderHit> hit = session(row.path, sessions);
        // The second lookup finds sessions through links: if /home/ann/w leads to /data/work,
        // sessions recorded under /data/work label the row for w.
        if (!hit && row.realPath) {
            hit = session(*row.realPath, sessions);
        }
        if (hit) {
            // Only prefix matches are raised by having sessions; typed and exact rows already rank
            // above them.
            const Row::Tier tier = row.tier == Row::Tier::begins ? Row::Tier::beginsWithSessions : row.tier;
            // Copied out first, because the hit is moved from in the next statement.
            const Date used = hit->lastActivityAt;
            ranked.push_back(Ranked{FolderChoice::sessions(std::move(*hit), url), tier, used, row.path});
        } else {
            ranked.push_back(Ranked{FolderChoice::noSessions(url), row.tier, std::nullopt, row.path});
        }
    }
    std::stable_sort(ranked.begin(), ranked.end(), &Ranked::isBefore);

    std::vector<FolderChoice> answer;
    std::unordered_set<std::string> keys;
    for (const Ranked& value : ranked) {
        if (answer.size() >= limit) {
            break;
        }
        // Sessions are keyed by their project, so a link and its destination with the same hit
        // yield one choice, the better ranked. Other rows are keyed by the path as reached.
        // Repeats are skipped without counting towards the limit.
        const std::string key = value.choice.kind == FolderChoice::Kind::sessions
                                    ? ProjectKey::canonical(value.choice.hit->project.path)
                                    : value.path;
        if (keys.insert(key).second) {
            answer.push_back(value.choice);
        }
    }
    if (answer.empty()) {
        // These choices carry no path, since no typed path led to them.
        for (FolderHit& hit : FolderSearch::match(typedText(typed), known, FolderSearch::limit)) {
            answer.push_back(FolderChoice::sessions(std::move(hit), std::nullopt));
        }
    }
    return answer;
}

}  // namespace kestrow
