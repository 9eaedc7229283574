/*
 * Checks which published pages the store gives back and under which session it places them. Each
 * test fills the store with sessions and their pages through add(), then reads them back with
 * artifacts() for chosen session keys or artifactHits() for a folder or for everything. Segments
 * given the same thread name count as one conversation, so a page stored with one segment can come
 * back through another. The helpers cut each address down to its last part, which keeps the
 * expected values short.
 */
#include "tests/KestrowCore/Store/StoreWorld.h"

#include <map>

namespace kestrow {
namespace {

using testing::at;
using testing::claudeKey;
using testing::discovered;

class StoreArtifacts : public testing::StoreWorld {
protected:
    static PublishedArtifact page(const std::string& name, double publishedAt, bool opened = false) {
        return PublishedArtifact{"https://claude.ai/public/artifacts/" + name, "Page " + name, at(publishedAt), opened};
    }
    // Keeps the order of the input, so comparing its result also checks the sorting. An address
    // without a slash would come back whole, since rfind's npos plus one wraps to 0.
    static std::vector<std::string> urls(const std::vector<SessionArtifact>& artifacts) {
        std::vector<std::string> result;
        for (const auto& artifact : artifacts) result.push_back(artifact.url.substr(artifact.url.rfind('/') + 1));
        return result;
    }
    // Each page's name with the session it is shown under.
    std::map<std::string, std::string> shownUnder(const std::optional<ProjectKey>& folder = std::nullopt) {
        // A map holds one session for each name, so a page hit twice would go unnoticed here; a
        // test that cares must count the hits themselves.
        std::map<std::string, std::string> result;
        for (const auto& hit : store.artifactHits(folder)) {
            result[hit.artifact.url.substr(hit.artifact.url.rfind('/') + 1)] = hit.session.key.identifier();
        }
        return result;
    }
    void archiveOnly(const std::string& id) {
        execute("INSERT INTO session_user (session_key, archived) VALUES (?, 1)", {claudeKey(id).rawValue()});
    }
};

TEST_F(StoreArtifacts, ThePagesOfAThreadComeFromEverySegmentNewestFirst) {
    add(segment("a", 10, "t"), {"hi"}, {}, {page("one", 10)});
    // "one" is published at 10 in segment a and at 5 here, so the later time must win whatever the
    // order of adding. The entry at 30 would lead the list if an address that is no page were let
    // through.
    add(segment("b", 20, "t"), {"hi"}, {}, {page("two", 20), page("one", 5), {"not a page", "Broken", at(30), false}});
    add(discovered("c", 30), {"hi"}, {}, {page("three", 30)});

    const auto thread = store.artifacts({claudeKey("a")});
    EXPECT_EQ(urls(thread), (std::vector<std::string>{"two", "one"}));
    EXPECT_EQ(thread[1].publishedAt, at(10));  // the page published twice shows once, at its newest publish
    EXPECT_EQ(thread[1].title, "Page one");
    // Naming b brings in its whole thread, a included, and c adds its own page; the result is
    // sorted as one list by publish time: 30, 20, 10.
    EXPECT_EQ(urls(store.artifacts({claudeKey("b"), claudeKey("c")})), (std::vector<std::string>{"three", "two", "one"}));
    EXPECT_TRUE(store.artifacts({}).empty());
    EXPECT_TRUE(store.artifacts({claudeKey("ghost")}).empty());
}

TEST_F(StoreArtifacts, AHitStandsOnTheSessionTheListsShowForIt) {
    // The page belongs to the newest segment, which is archived below, so its hit must move to
    // "listed" at 20, the newest one left, and not to "older" at 10.
    add(segment("archived", 30, "t"), {"hi"}, {}, {page("thread", 1)});
    add(segment("listed", 20, "t"), {"hi"});
    add(segment("older", 10, "t"), {"hi"});
    archiveOnly("archived");
    // Archived too, but with no other segment to stand in for it, so its hit stays on the session
    // itself.
    add(discovered("lone", 5), {"hi"}, {}, {page("lone", 2)});
    archiveOnly("lone");
    // This session, the one without prompts and the automated segment in a thread of its own must
    // give no hit, although their pages are the newest.
    auto automated = discovered("automated", 5);
    automated.origin = SessionOrigin::automated;
    add(automated, {"hi"}, {}, {page("automated", 3)});
    add(discovered("unprompted", 5), {}, {}, {page("unprompted", 4)});
    auto alone = segment("alone", 5, "u");
    alone.origin = SessionOrigin::automated;
    add(alone, {"hi"}, {}, {page("alone", 5)});

    EXPECT_EQ(shownUnder(), (std::map<std::string, std::string>{{"thread", "listed"}, {"lone", "lone"}}));
    const auto hits = store.artifactHits(std::nullopt);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(urls({hits[0].artifact, hits[1].artifact}), (std::vector<std::string>{"lone", "thread"}));
}

TEST_F(StoreArtifacts, WithAFolderOnlyItsPagesShowOnItsNewestSegmentThere) {
    // One thread runs through two folders, and its only page was stored with the older segment in
    // /a. Asked for /a, the hit stands on "ina"; asked without a folder, it moves to "inb", the
    // newest segment overall.
    auto inA = segment("ina", 10, "f");
    inA.workingDirectory = std::filesystem::path("/a");
    auto inB = segment("inb", 20, "f");
    inB.workingDirectory = std::filesystem::path("/b");
    add(inA, {"hi"}, {{"/a", project("/a")}}, {page("fromA", 1)});
    add(inB, {"hi"}, {{"/b", project("/b")}});
    auto other = discovered("other", 5);
    other.workingDirectory = std::filesystem::path("/b");
    add(other, {"hi"}, {{"/b", project("/b")}}, {page("fromB", 2)});

    EXPECT_EQ(shownUnder(ProjectKey(std::nullopt, "/a")), (std::map<std::string, std::string>{{"fromA", "ina"}}));
    EXPECT_EQ(shownUnder(), (std::map<std::string, std::string>{{"fromA", "inb"}, {"fromB", "other"}}));
}

}  // namespace
}  // namespace kestrow
