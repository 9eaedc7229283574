/*
 * Checks how the state kept about a Claude transcript survives storage and how its parts react to
 * events. State is encoded to bytes, placed in an ingest cursor and read back, and bytes that fit
 * neither accepted form must yield no state instead of a partly filled one. The title and the
 * tally are also driven directly, in the order a transcript would feed them, because earlier
 * titles and publish calls decide what later ones do. The last test pins which message a tally's
 * counts produce.
 */
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptState.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// With no bytes the cursor exists but its state stays unset, which is a different input from
// passing no cursor at all.
std::optional<ClaudeTranscriptState> restored(const std::optional<std::string>& bytes) {
    IngestCursor cursor;
    if (bytes) cursor.state = bytesOf(*bytes);
    return ClaudeTranscriptState::from(cursor);
}

TEST(ClaudeTranscriptStateTest, RestoresTheFullFormThenTheTitleOnlyFormElseNothing) {
    EXPECT_FALSE(ClaudeTranscriptState::from(std::nullopt));
    EXPECT_FALSE(restored(std::nullopt));
    EXPECT_FALSE(restored("{}"));
    EXPECT_FALSE(restored("not json"));
    // The title here is valid, yet a lastSeen that cannot be used as a date rejects the whole
    // state; the field is not merely dropped.
    EXPECT_FALSE(restored(R"({"title":{"isPastOpening":true,"openedByClear":false},"lastSeen":1e300})"));
    // A tally that lacks a required count spoils the whole state, and it is no title either.
    EXPECT_FALSE(restored(R"({"title":{"isPastOpening":true,"openedByClear":false},"tally":{"lines":1,"userRecords":0,"userRecordsWithContent":0}})"));

    // In the title-only form the title's fields sit at the top level, not under a "title" key.
    // Tally and lastSeen then stay unset, so a missing tally can be told from one whose counts are
    // zero.
    const auto titleOnly = restored(R"({"isPastOpening":true,"openedByClear":false,"custom":"Mine"})");
    ASSERT_TRUE(titleOnly);
    EXPECT_EQ(titleOnly->title.custom, "Mine");
    EXPECT_FALSE(titleOnly->tally);
    EXPECT_FALSE(titleOnly->lastSeen);

    const auto withoutTally = restored(R"({"title":{"isPastOpening":false,"openedByClear":false},"lastSeen":10.5})");
    ASSERT_TRUE(withoutTally);
    EXPECT_FALSE(withoutTally->tally);
    // The stored number counts from 978307200 seconds after the 1970 epoch, so 10.5 is read back
    // as 978307210.5.
    EXPECT_EQ(withoutTally->lastSeen, dateFromSecondsSince1970(978307200 + 10.5));
}

TEST(ClaudeTranscriptStateTest, FreshStateEncodesOnlyWhatIsAlwaysWritten) {
    // The comparison is on exact text, so key order matters as well as which keys appear. Unset
    // optional fields are left out, while zero counts and false flags are written.
    EXPECT_EQ(stringOf(ClaudeTranscriptState{}.encoded()),
              R"({"tally":{"lines":0,"userLinesFailed":0,"userRecords":0,"userRecordsWithContent":0},)"
              R"("title":{"isPastOpening":false,"openedByClear":false}})");

    ClaudeTranscriptState full;
    full.title = {.isPastOpening = true, .opening = "o", .openedByClear = true, .custom = "c", .generated = "g"};
    // Every optional is set so that a field lost in either direction breaks the equality below.
    // Zero artifactPages must come back as zero, not as unset.
    full.tally = ClaudeTranscriptTally{.lines = 4, .userRecords = 3, .userRecordsWithContent = 2, .userLinesFailed = 1,
                                       .version = "2.1.3", .artifactCallsWaiting = std::vector<std::string>{"a", "b"},
                                       .artifactPublishes = 5, .artifactPages = 0};
    // The fraction .125 is exact in binary, so the round trip can be compared for equality without
    // a tolerance.
    full.lastSeen = dateFromSecondsSince1970(1'740'823'200.125);
    IngestCursor cursor{.state = full.encoded()};
    EXPECT_EQ(ClaudeTranscriptState::from(cursor), full);
}

TEST(ClaudeTranscriptStateTest, CustomTitlesBeforeAndAfterTheOpening) {
    ClaudeTranscriptTitle title;
    // Until the opening is past, a custom title only replaces the opening one; the latest wins and
    // custom stays unset.
    title.sawCustomTitle("first");
    title.sawCustomTitle("second");
    EXPECT_EQ(title.opening, "second");
    EXPECT_FALSE(title.custom);

    // Opened by a clear command: the inherited title coming back is ignored until a custom title
    // exists; another title is taken, and then even the inherited one is.
    title.isPastOpening = true;
    title.openedByClear = true;
    title.sawCustomTitle("second");
    EXPECT_FALSE(title.custom);
    title.sawCustomTitle("mine");
    EXPECT_EQ(title.custom, "mine");
    title.sawCustomTitle("second");
    EXPECT_EQ(title.custom, "second");
}

TEST(ClaudeTranscriptStateTest, PublishCallsWaitForTheirResults) {
    ClaudeTranscriptTally tally;
    std::vector<std::string> ids;
    // Of 40 ids only the newest 32 are kept, even when they arrive in one call: id0 to id7 are
    // dropped and id8 becomes the oldest.
    for (int i = 0; i < 40; ++i) ids.push_back("id" + std::to_string(i));
    tally.sawPublishCalls(ids);
    ASSERT_EQ(tally.artifactCallsWaiting->size(), 32u);
    EXPECT_EQ(tally.artifactCallsWaiting->front(), "id8");

    tally.sawResult("id3", false);  // dropped long ago
    EXPECT_FALSE(tally.artifactPublishes);
    // A true flag takes the call off the waiting list without counting a publish, so the later
    // result for the same id finds nothing to match.
    tally.sawResult("id10", true);
    EXPECT_FALSE(tally.artifactPublishes);
    tally.sawResult("id10", false);  // already gone
    EXPECT_FALSE(tally.artifactPublishes);
    tally.sawResult("id11", false);
    tally.sawResult("id12", false);
    EXPECT_EQ(tally.artifactPublishes, 2);
    // Three ids have left the list, id10, id11 and id12, so 32 - 3 = 29; the unknown id3 changed
    // nothing.
    EXPECT_EQ(tally.artifactCallsWaiting->size(), 29u);
}

TEST(ClaudeTranscriptStateTest, ProblemRulesInOrder) {
    struct Case {
        ClaudeTranscriptTally tally;
        std::optional<std::string> problem;
    };
    // Neighbouring cases sit on either side of a limit: 19 lines pass and 20 do not, 2 failed
    // lines pass and 3 do not. Three failures beside 3 readable records pass, but 6 beside 2 are
    // reported, and that message comes before the one about missing content. Unset and zero
    // artifactPages give the same message, and a single page clears it.
    const Case cases[] = {
        {{.lines = 19}, std::nullopt},
        {{.lines = 20}, "none of the 20 lines in a transcript is a prompt or a reply Moorwick can find"},
        {{.lines = 5, .userLinesFailed = 2}, std::nullopt},
        {{.lines = 5, .userLinesFailed = 3}, "3 of the prompts and replies in a transcript could not be read"},
        {{.lines = 9, .userRecords = 3, .userRecordsWithContent = 3, .userLinesFailed = 3}, std::nullopt},
        {{.lines = 30, .userRecords = 5}, "none of the 5 prompts and replies in a transcript has content Moorwick can read"},
        {{.lines = 30, .userRecords = 2, .userLinesFailed = 6}, "6 of the prompts and replies in a transcript could not be read"},
        {{.lines = 9, .userRecords = 2, .userRecordsWithContent = 2, .artifactPublishes = 3},
         "none of the 3 pages a transcript published with the Artifact tool could be read"},
        {{.lines = 9, .userRecords = 2, .userRecordsWithContent = 2, .artifactPublishes = 3, .artifactPages = 0},
         "none of the 3 pages a transcript published with the Artifact tool could be read"},
        {{.lines = 9, .userRecords = 2, .userRecordsWithContent = 2, .artifactPublishes = 3, .artifactPages = 1}, std::nullopt},
    };
    // The loop goes on after a mismatch, so the two streamed counts help tell which case failed.
    for (const auto& c : cases) EXPECT_EQ(c.tally.problem(), c.problem) << c.tally.lines << " " << c.tally.userRecords;
}

}  // namespace
}  // namespace kestrow
