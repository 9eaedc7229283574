/*
 * Checks the search for folders and for artifacts. Both work in two steps: prepare turns the hits
 * into candidates, and match takes a query, the candidates and a limit and returns the matching
 * hits. Folders are ranked by how the words match, then by latest activity, then by key text,
 * whereas artifacts keep the order they were given in. FolderSearch::folders supplies the hits
 * from a list of sessions, one for each folder.
 */
#include "KestrowModel/ArtifactSearch.h"
#include "KestrowModel/FolderSearch.h"
#include "KestrowModel/SessionSummary.h"

#include <gtest/gtest.h>

#include <map>

namespace kestrow {
namespace {

// Times count from the clock's epoch, since the searches are only checked on which activity is
// later.
Date minute(int minutes) { return Date{} + std::chrono::minutes(minutes); }

ProjectRef folder(const std::string& path, std::optional<MachineID> machine = std::nullopt) {
    ProjectRef project;
    project.path = path;
    project.machine = std::move(machine);
    return project;
}

FolderHit hit(const std::string& path, int minutes = 0, std::optional<MachineID> machine = std::nullopt) {
    return FolderHit{folder(path, std::move(machine)), minute(minutes)};
}

// Keeps the order of the hits, so comparing the result checks the ranking as well as the
// selection.
std::vector<std::string> paths(const std::vector<FolderHit>& hits) {
    std::vector<std::string> shown;
    for (const auto& each : hits) shown.push_back(each.project.path.string());
    return shown;
}

const MachineID build = MachineID::fromRawValue("a1b2c3d4e5f60718").value();

// The words of the home folder take no part; the folder's own name ranks above its path.
TEST(FolderSearch, MatchesEveryWordAgainstThePathBelowTheHomeAndRanksTheFoldersOwnNameFirst) {
    // A linked worktree: its own folder is feature-x, but the shared git directory belongs to
    // orbit. That is why the query "orbit" finds it although its path has no such word.
    ProjectRef worktree = folder("/home/alice/wt/feature-x");
    worktree.repositoryRoot = "/home/alice/wt/feature-x";
    worktree.gitDirectory = "/home/alice/orbit/.git/worktrees/feature-x";
    worktree.commonGitDirectory = "/home/alice/orbit/.git";
    const std::vector<FolderHit> hits = {
        hit("/home/alice/code/orbit", 10), hit("/home/alice/code/orbital", 20), hit("/home/alice/code", 5),
        FolderHit{worktree, minute(1)}, hit("/home/alice", 2), hit("/home/bob/x", 3), hit("/a/x", 4), hit("/b/x", 4),
    };
    const auto candidates = FolderSearch::prepare(hits, "/home/alice", {});
    struct Case {
        std::string query;
        std::vector<std::string> found;
    };
    // For "orbit" the two exact names come first, by time 10 and 1, and orbital follows although
    // it is newest at 20. "orb" only begins all three names, so time alone decides: 20, 10, 1. In
    // "code orb" both words must match, which leaves out the folder code itself.
    const std::vector<Case> cases = {
        // 'orbit' is orbit's own name and the worktree's listed name (its repository's), then
        // begins orbital's.
        {"orbit", {"/home/alice/code/orbit", "/home/alice/wt/feature-x", "/home/alice/code/orbital"}},
        {"orb", {"/home/alice/code/orbital", "/home/alice/code/orbit", "/home/alice/wt/feature-x"}},
        // Only 'code' itself is named code; the others have it in their path alone.
        {"code", {"/home/alice/code", "/home/alice/code/orbital", "/home/alice/code/orbit"}},
        {"code orb", {"/home/alice/code/orbital", "/home/alice/code/orbit"}},
        // Below the home its words are gone; the home itself and another user's folder keep theirs.
        {"alice", {"/home/alice"}},
        {"bob", {"/home/bob/x"}},
        // A search needs one word of two characters; then the short ones take part too.
        {"x", {}},
        {"a x", {}},
        {"x home", {"/home/bob/x"}},
        {"", {}},
        {"zz", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths(FolderSearch::match(c.query, candidates, FolderSearch::limit)), c.found) << "'" << c.query << "'";
    }
    // The limit is applied after ranking, so the best hit is the one that remains.
    EXPECT_EQ(paths(FolderSearch::match("orbit", candidates, 1)), std::vector<std::string>{"/home/alice/code/orbit"});
    EXPECT_EQ(paths(FolderSearch::match("xx", FolderSearch::prepare({hit("/b/xx", 4), hit("/a/xx", 4)}, "/", {}), 4)),
              (std::vector<std::string>{"/a/xx", "/b/xx"}))
        << "same tier and time: by key text";
}

// A machine's folders are read below its home when it is known, else below the usual homes.
TEST(FolderSearch, AMachinesFolderIsMatchedBelowItsHomeOrTheUsualHomesWhenItIsNotKnown) {
    struct Case {
        std::string path;
        // No value means the home is not known; an empty text is a known home that strips nothing.
        std::optional<std::string> home;
        std::vector<std::string> components;
    };
    // With no known home, /home/bob, /Users/bob and /root are all taken for homes and left out. A
    // known home replaces that guess: with "/srv" given, /home/bob/src/api keeps all four words. A
    // path that is the home itself keeps its words too, or it would have none left to be found by.
    const std::vector<Case> cases = {
        {"/home/bob/src/api", std::nullopt, {"src", "api"}},
        {"/Users/bob/src/api", std::nullopt, {"src", "api"}},
        {"/root/x", std::nullopt, {"x"}},
        {"/home/bob", std::nullopt, {"home", "bob"}},
        {"/srv/api", std::nullopt, {"srv", "api"}},
        {"/home/bob/src/api", "/srv", {"home", "bob", "src", "api"}},
        {"/srv/api", "/srv", {"api"}},
        {"/srv", "/srv", {"srv"}},
        {"/srv/api", "", {"srv", "api"}},
        {"/srv//api/", "/srv/", {"api"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderSearch::components(c.path, c.home), c.components) << c.path << " home " << c.home.value_or("none");
    }
    // Both hits are on a machine, so the local home /home/alice passed to prepare does not apply
    // to them.
    const std::vector<FolderHit> hits = {hit("/home/bob/api", 1, build), hit("/srv/web", 2, build)};
    const auto unknown = FolderSearch::prepare(hits, "/home/alice", {});
    EXPECT_TRUE(FolderSearch::match("bob", unknown, 4).empty()) << "an unknown home is still left out";
    EXPECT_EQ(paths(FolderSearch::match("srv", unknown, 4)), std::vector<std::string>{"/srv/web"});
    // Once the machine's home is known to be /srv the outcome turns round: bob becomes a word that
    // can be found, and srv no longer is.
    const auto known = FolderSearch::prepare(hits, "/home/alice", {{build, "/srv"}});
    EXPECT_EQ(paths(FolderSearch::match("bob", known, 4)), std::vector<std::string>{"/home/bob/api"});
    EXPECT_TRUE(FolderSearch::match("srv", known, 4).empty());
}

TEST(FolderSearch, FoldersOfSessionsKeepTheNewestActivityAndLeaveOutMissingFolders) {
    // Without a path the summary gets no project at all, which is a different case from a project
    // whose folder is missing.
    const auto session = [](const std::string& id, const std::optional<std::string>& path, int minutes, bool missing = false) {
        SessionSummary summary{SessionKey::fromRawValue("claude:" + id).value()};
        summary.displayName = id;
        if (path) {
            auto project = folder(*path);
            project.isMissing = missing;
            summary.project = project;
        }
        summary.lastActivityAt = minute(minutes);
        return summary;
    };
    auto first = session("a", "/w/one", 11);
    auto second = session("b", "/w/one", 11);
    // The two sessions tie at minute 11, so their project values must differ for the test to tell
    // which one was kept.
    auto otherValue = *second.project;
    otherValue.repositoryRoot = "/w/one";  // a different project value for the same folder
    second.project = otherValue;
    // The sessions at 50 and 40 would lead the list if they were let in, but one has no project
    // and the other's folder is missing. The three sessions of /w/one, at 10, 11 and 11, become
    // one hit at 11, behind /w/three/ at 12, whose trailing slash is kept.
    const auto found = FolderSearch::folders({session("c", "/w/one", 10), first, second, session("d", std::nullopt, 50),
                                              session("e", "/w/gone", 40, true), session("f", "/w/two", 11),
                                              session("g", "/w/three/", 12)});
    ASSERT_EQ(paths(found), (std::vector<std::string>{"/w/three/", "/w/one", "/w/two"}));
    EXPECT_EQ(found[1].lastActivityAt, minute(11));
    EXPECT_EQ(found[1].project, *first.project) << "of two newest sessions the first in the list wins";

    // prepare leaves out missing folders by itself, so hits that did not come through folders are
    // covered as well.
    auto missing = hit("/w/gone", 1);
    missing.project.isMissing = true;
    EXPECT_TRUE(FolderSearch::prepare({missing}, "/", {}).empty());
}

TEST(ArtifactSearch, EveryWordBeginsAWordOfTheTitleAndTheGivenOrderIsKept) {
    // The name goes into the end of the address and identifies the page in the results, because a
    // title may be empty.
    const auto page = [](const std::string& title, const std::string& name) {
        SessionArtifact artifact;
        artifact.url = "https://claude.ai/public/artifacts/" + name;
        artifact.title = title;
        return ArtifactHit{artifact, SessionSummary{SessionKey::fromRawValue("claude:s").value()}};
    };
    std::vector<ArtifactHit> hits = {page("release notes draft", "r"), page("", "untitled")};
    // Six pages share the word chart, two more than the limit lets through, so the query "chart"
    // shows both the cut and the kept order.
    for (int index = 0; index < 6; ++index) hits.push_back(page("chart " + std::to_string(index), "c" + std::to_string(index)));
    const auto candidates = ArtifactSearch::prepare(hits);
    const auto names = [&](const std::string& query) {
        std::vector<std::string> shown;
        for (const auto& each : ArtifactSearch::match(query, candidates, ArtifactSearch::limit)) {
            shown.push_back(each.artifact.url.substr(each.artifact.url.rfind('/') + 1));
        }
        return shown;
    };
    // The order of the query's words does not matter; each needs only to begin some word of the
    // title. "releases" is longer than the title's "release" and so cannot begin it.
    EXPECT_EQ(names("rel no"), std::vector<std::string>{"r"});
    EXPECT_EQ(names("notes rel"), std::vector<std::string>{"r"});
    EXPECT_TRUE(names("releases").empty());
    EXPECT_TRUE(names("r").empty()) << "one character searches nothing";
    EXPECT_EQ(names("chart"), (std::vector<std::string>{"c0", "c1", "c2", "c3"}));
    // The 5 is too short to search by itself, but beside a longer word it still has to match,
    // which narrows six charts to one.
    EXPECT_EQ(names("chart 5"), std::vector<std::string>{"c5"}) << "short words still take part";
}

}  // namespace
}  // namespace kestrow
