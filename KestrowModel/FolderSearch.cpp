/*
 * Turns sessions into folder hits, and hits into a ranked answer to typed text. folders merges the
 * sessions by folder key, prepare cuts each hit's path and names into word lists, and match tests
 * the typed words against those lists, so one prepared list can serve many searches. Typed text
 * and folder names both go through SearchText::words, which lets plain prefix and equality tests
 * decide. Nothing is kept between calls; the candidates are the caller's to hold.
 */
#include "KestrowModel/FolderSearch.h"

#include "KestrowBase/Text.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/SearchText.h"
#include "KestrowModel/SessionSummary.h"

#include <algorithm>
#include <unordered_map>

namespace kestrow {

namespace {

using Words = std::vector<std::string>;

// Drops empty pieces, so "/home/ann/" gives "home" and "ann", and a doubled or trailing "/" cannot
// shift the positions that FolderSearch::components compares.
std::vector<std::string> splitAtSlashes(const std::string& path) {
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        const std::size_t end = std::min(path.find('/', begin), path.size());
        if (end > begin) pieces.push_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    return pieces;
}

void append(Words& words, const Words& more) { words.insert(words.end(), more.begin(), more.end()); }

bool begins(const std::string& word, const Words& among) {
    return std::any_of(among.begin(), among.end(), [&](const std::string& own) { return own.starts_with(word); });
}

bool allBegin(const Words& words, const Words& among) {
    return std::all_of(words.begin(), words.end(), [&](const std::string& word) { return begins(word, among); });
}

// One word of the minimum length is enough; shorter words beside it still have to match.
bool isSearchable(const Words& words) {
    return std::any_of(words.begin(), words.end(), [](const std::string& word) {
        return text::graphemeCount(word) >= FolderSearch::minimumLength;
    });
}

FolderSearch::Candidate candidate(FolderHit hit, const std::optional<std::string>& home) {
    FolderSearch::Candidate made;
    const ProjectRef& project = hit.project;
    made.ownName = SearchText::words(FilePathText::name(project.path.native()));
    made.own = made.ownName;
    if (const auto repository = project.repositoryName()) append(made.own, SearchText::words(*repository));
    for (const std::string& component : FolderSearch::components(project.path.string(), home)) {
        append(made.path, SearchText::words(component));
    }
    // match filters by path alone, so own goes in as well: a folder is then found by its
    // repository's name even when no component of the path carries it.
    append(made.path, made.own);
    made.displayName = SearchText::words(project.displayName());
    // Moved last, because project refers into hit and is read until here.
    made.hit = std::move(hit);
    return made;
}

// 3: the text is the folder's own name; 2: every word begins its name or repository; 1: the
// last word does; 0: only the path matched.
int tier(const Words& words, const FolderSearch::Candidate& candidate) {
    // Take a folder named by the words "alpha" and "beta", inside one named "src": "alpha beta"
    // gives 3, "be al" gives 2, "src be" gives 1 and "be src" gives 0. Equality asks for whole
    // words in the same order.
    if (words == candidate.ownName || words == candidate.displayName) return 3;
    if (allBegin(words, candidate.own)) return 2;
    if (begins(words.back(), candidate.own)) return 1;
    return 0;
}

}  // namespace

FolderSearch::Candidate FolderSearch::Candidate::of(FolderHit hit) { return candidate(std::move(hit), std::nullopt); }

std::vector<std::string> FolderSearch::components(const std::string& folder, const std::optional<std::string>& home) {
    std::vector<std::string> pieces = splitAtSlashes(folder);
    // A known home settles the matter: a folder outside it keeps all its components, and the guess
    // further down is not tried. The strict size comparison lets the home folder itself keep its
    // components too.
    if (home) {
        const std::vector<std::string> homePieces = splitAtSlashes(*home);
        const bool below = !homePieces.empty() && homePieces.size() < pieces.size() &&
                           std::equal(homePieces.begin(), homePieces.end(), pieces.begin());
        if (below) pieces.erase(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(homePieces.size()));
        return pieces;
    }
    // Without a known home, "/home/ann/app" becomes "app", while "/home/ann" has only two pieces
    // and stays whole.
    if (pieces.size() >= 3 && (pieces[0] == "home" || pieces[0] == "Users")) {
        pieces.erase(pieces.begin(), pieces.begin() + 2);
    } else if (pieces.size() >= 2 && pieces[0] == "root") {
        pieces.erase(pieces.begin());
    }
    return pieces;
}

bool FolderSearch::isNewer(const FolderHit& first, const FolderHit& second) {
    if (first.lastActivityAt != second.lastActivityAt) return first.lastActivityAt > second.lastActivityAt;
    // The key breaks ties, so folders last active at the same moment do not depend on the order
    // the sessions came in.
    return first.id().rawValue() < second.id().rawValue();
}

std::vector<FolderHit> FolderSearch::folders(const std::vector<SessionSummary>& sessions) {
    std::vector<FolderHit> hits;
    std::unordered_map<std::string, std::size_t> indexOfKey;
    for (const SessionSummary& session : sessions) {
        if (!session.project || session.project->isMissing) continue;
        FolderHit hit{*session.project, session.lastActivityAt};
        // hits.size() is read before the push, so a new key maps to the index its hit is about to
        // get. Indices stay valid while the vector grows, which references would not.
        const auto [found, inserted] = indexOfKey.try_emplace(hit.id().rawValue(), hits.size());
        if (inserted) {
            hits.push_back(std::move(hit));
        } else if (hits[found->second].lastActivityAt < hit.lastActivityAt) {
            // Replaces the whole hit, so the project's details also come from the newest session;
            // at equal times the earlier one in the list stays.
            hits[found->second] = std::move(hit);
        }
    }
    std::stable_sort(hits.begin(), hits.end(), isNewer);
    return hits;
}

std::vector<FolderSearch::Candidate> FolderSearch::prepare(const std::vector<FolderHit>& hits, const std::string& home,
                                                           const std::map<MachineID, std::string>& machineHomes) {
    std::vector<Candidate> candidates;
    candidates.reserve(hits.size());
    for (const FolderHit& hit : hits) {
        if (hit.project.isMissing) continue;
        std::optional<std::string> folderHome = home;
        if (const auto& machine = hit.project.machine) {
            const auto found = machineHomes.find(*machine);
            // A machine whose home is unknown gets none rather than this computer's home, which
            // leaves components to go by the leading folders.
            folderHome = found == machineHomes.end() ? std::nullopt : std::optional<std::string>(found->second);
        }
        candidates.push_back(candidate(hit, folderHome));
    }
    return candidates;
}

std::vector<FolderHit> FolderSearch::match(std::string_view text, const std::vector<Candidate>& candidates,
                                           std::size_t limit) {
    const Words words = SearchText::words(text);
    std::vector<FolderHit> hits;
    // Also stops a text without words: allBegin would accept every candidate for it, and tier
    // calls back() on the list.
    if (!isSearchable(words)) return hits;
    std::vector<std::pair<const Candidate*, int>> kept;
    for (const Candidate& candidate : candidates) {
        if (allBegin(words, candidate.path)) kept.emplace_back(&candidate, tier(words, candidate));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& first, const auto& second) {
        if (first.second != second.second) return first.second > second.second;
        return FolderSearch::isNewer(first.first->hit, second.first->hit);
    });
    // The limit is applied after sorting, so it drops the lowest ranked folders; a limit of 0
    // gives none.
    for (std::size_t index = 0; index < kept.size() && index < limit; ++index) hits.push_back(kept[index].first->hit);
    return hits;
}

}  // namespace kestrow
