/*
 * Exercises how the index state is decoded from a cursor's bytes and encoded back to them. Most
 * checks feed JSON text through restored and look at the fields that come out; the last test fills
 * a state, encodes it and decodes the result. Decoding treats damage at two levels: a bad history
 * flag, waiting list or frontier gives up the whole state, while a bad entry in one of the
 * per-session maps empties that map and leaves the rest in place.
 */
#include "KestrowProviders/ClaudeCode/ClaudeIndexState.h"

#include "KestrowModel/ReferenceDate.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

ClaudeIndexState restored(const std::string& bytes) {
    return ClaudeIndexState::from(IndexCursor{.state = bytesOf(bytes)});
}

// The label is printed with a failed check, because one caller runs this over a list of inputs and
// the line number alone would not tell which one failed.
void expectFresh(const ClaudeIndexState& state, const std::string& label) {
    EXPECT_FALSE(state.history) << label;
    EXPECT_FALSE(state.enrichedThrough) << label;
    EXPECT_FALSE(state.backfillComplete) << label;
    EXPECT_EQ(state.waiting, WaitingFiles{}) << label;
    EXPECT_TRUE(state.waitingHistory.empty()) << label;
}

const std::string historyCursor = R"({"inode":7,"size":10,"modifiedAt":5.5,"offset":10,"partialLine":""})";

TEST(ClaudeIndexStateTest, AnythingThatDoesNotDecodeIsAFreshState) {
    expectFresh(ClaudeIndexState::from(std::nullopt), "no cursor");
    expectFresh(ClaudeIndexState::from(IndexCursor{}), "no state");
    // The last three inputs are valid JSON with one faulty part: text where a boolean belongs, a
    // waiting object without folders, and a frontier without modifiedAt. The first of these also
    // carries a sound history, and the fresh result shows that it is dropped too.
    for (const std::string& bytes : std::vector<std::string>{"{}", "not json", "[]",
                                    R"({"history":)" + historyCursor + R"(,"backfillComplete":"yes"})",
                                    R"({"waiting":{"names":[]}})", R"({"enrichedThrough":{"path":"/p"}})"}) {
        expectFresh(restored(bytes), bytes);
    }
}

// In both maps a sound "ok" entry sits beside a bad one: "bad" has no lastSeen in waitingHistory
// and a text inode in unreadable. The sound entry goes with the bad one, since the map is emptied
// as a whole.
TEST(ClaudeIndexStateTest, DamageInTheWaitingHistoryCostsOnlyThatMap) {
    const auto state = restored(R"({"history":)" + historyCursor +
                                R"(,"enrichedThrough":{"modifiedAt":1,"path":"/p/a.jsonl"},"backfillComplete":true,)"
                                R"("waiting":{"names":["a"],"folders":["/f"]},)"
                                R"("waitingHistory":{"ok":{"lastSeen":1},"bad":{"folders":["x"]}},)"
                                R"("unreadable":{"ok":{"modifiedAt":1},"bad":{"inode":"7","modifiedAt":1}}})");
    ASSERT_TRUE(state.history);
    EXPECT_EQ(state.history->inode, 7u);
    EXPECT_EQ(state.enrichedThrough->path, "/p/a.jsonl");
    EXPECT_TRUE(state.backfillComplete);
    EXPECT_EQ(state.waiting.names, std::set<std::string>{"a"});
    EXPECT_TRUE(state.waitingHistory.empty());
    EXPECT_TRUE(state.unreadable.files.empty());

    // lastSeen alone is enough for a waiting session. The other two dates and paths stay unset and
    // folders becomes empty, without counting as damage.
    const auto sparse = restored(R"({"waitingHistory":{"s":{"lastSeen":2}}})");
    ASSERT_EQ(sparse.waitingHistory.size(), 1u);
    const auto& session = sparse.waitingHistory.at("s");
    EXPECT_FALSE(session.workingDirectory);
    EXPECT_FALSE(session.firstSeen);
    EXPECT_TRUE(session.folders.empty());
}

TEST(ClaudeIndexStateTest, EncodingWritesTheAlwaysKeysAndRoundTrips) {
    // The exact text fixes the key order and shows that these three keys are written even when
    // they hold nothing, while an unset history or frontier and an empty unreadable map leave no
    // key behind.
    EXPECT_EQ(stringOf(*ClaudeIndexState{}.encoded()),
              R"({"backfillComplete":false,"waiting":{"folders":[],"names":[]},"waitingHistory":{}})");

    ClaudeIndexState state;
    state.history = IngestCursor{.inode = 3, .size = 40, .modifiedAt = dateFromSecondsSince1970(1'740'823'200.5), .offset = 38,
                                 .partialLine = bytesOf("{\"a"), .state = std::nullopt};
    state.enrichedThrough = ClaudeIndexState::Frontier{.modifiedAt = dateFromSecondsSince1970(1'700'000'000.25), .path = "/r/projects/-a/x.jsonl"};
    state.backfillComplete = true;
    state.waiting.names = {"x", "y"};
    state.waiting.folders = {"/r/projects/-b"};
    state.waitingHistory["s"] = {.workingDirectory = "/work/app", .firstSeen = dateFromSecondsSince1970(1'000'000'000.75),
                                 .lastSeen = dateFromSecondsSince1970(1'000'000'100), .folders = {"/work/app", "/work"}};
    // The fraction has more digits than the stored form is expected to keep, so the date is
    // brought to reference precision first; otherwise the equality check on unreadable could fail
    // on rounding alone. The other dates use .5, .25 and .75, which binary fractions hold exactly.
    state.unreadable.files["u"] = {.inode = 9, .size = 120, .modifiedAt = atReferencePrecision(dateFromSecondsSince1970(1'700'000'000.123456789))};
    const auto back = ClaudeIndexState::from(IndexCursor{.state = state.encoded()});
    EXPECT_EQ(back.history, state.history);
    EXPECT_EQ(back.enrichedThrough, state.enrichedThrough);
    EXPECT_TRUE(back.backfillComplete);
    EXPECT_EQ(back.waiting, state.waiting);
    EXPECT_EQ(back.waitingHistory, state.waitingHistory);
    EXPECT_EQ(back.unreadable, state.unreadable);
}

}  // namespace
}  // namespace kestrow
