/*
 * Pins how Codex index state survives its trip through the bytes of an IndexCursor: encoded()
 * writes a JSON object and CodexIndexState::from reads it back. Text that does not parse, or a
 * member of the wrong shape, yields a default state, while damage under "unreadable" costs that
 * member alone. Dates are rounded to the stored precision before they are compared, so equality
 * after a round trip can be exact.
 */
#include "KestrowModel/ReferenceDate.h"
#include "KestrowProviders/Codex/CodexIndexState.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

IndexCursor cursorWith(std::string_view state) { return IndexCursor{.watermark = {}, .state = bytesOf(state)}; }

TEST(CodexIndexStateTests, MissingOrDamagedStateStartsAfresh) {
    const CodexIndexState fresh;
    EXPECT_EQ(CodexIndexState::from(std::nullopt), fresh);
    EXPECT_EQ(CodexIndexState::from(IndexCursor{}), fresh);
    // 1e300 is a valid JSON number but far beyond what a date can hold, so checking the type alone
    // would not be enough.
    for (const char* state : {"{}", "not json", "[]", R"({"backfillComplete":"yes"})", R"({"untitled":[1]})",
                              R"({"headersScannedThrough":"2025"})", R"({"headersScannedThrough":1e300})",
                              R"({"enrichedThrough":{"modifiedAt":5}})", R"({"waitingBodies":{"names":[]}})"}) {
        SCOPED_TRACE(state);
        EXPECT_EQ(CodexIndexState::from(cursorWith(state)), fresh);
    }
    // A null member leaves its field at the default.
    EXPECT_EQ(CodexIndexState::from(cursorWith(R"({"backfillComplete":null,"namesRead":null})")), fresh);
}

TEST(CodexIndexStateTests, EncodesOnlyWhatIsThere) {
    const auto fresh = json::parse(viewOf(*CodexIndexState{}.encoded()));
    ASSERT_TRUE(fresh);
    std::vector<std::string> keys;
    for (const auto& [key, value] : fresh->items()) keys.push_back(key);
    // Order counts in this comparison as well as names. Fields such as headersScannedThrough and
    // namesRead leave no key behind while they are unset, rather than a null.
    EXPECT_EQ(keys, (std::vector<std::string>{"backfillComplete", "untitled", "waitingBodies", "waitingHeaders"}));

    CodexIndexState full;
    full.headersScannedThrough = atReferencePrecision(dateFromSecondsSince1970(1'736'935'200.123456));
    full.enrichedThrough = CodexIndexState::Frontier{atReferencePrecision(dateFromSecondsSince1970(1'736'000'000.5)), "/r/a.jsonl"};
    full.backfillComplete = true;
    full.waitingHeaders.names = {"a.jsonl"};
    full.waitingBodies.folders = {"/r/sessions/2025"};
    full.untitled = {"b.jsonl", "c.jsonl"};
    full.namesRead = IngestCursor{.inode = 7, .size = 90, .modifiedAt = atReferencePrecision(dateFromSecondsSince1970(1'736'000'001)),
                                  .offset = 80, .partialLine = {}, .state = std::nullopt};
    full.unreadable.files["d.jsonl"] = {.inode = 12, .size = 4096, .modifiedAt = atReferencePrecision(dateFromSecondsSince1970(1'736'000'002.25))};
    // Absent inode and size have to come back absent. Read back as 0 they would break the equality
    // below.
    full.unreadable.files["e.jsonl"] = {.inode = std::nullopt, .size = std::nullopt, .modifiedAt = {}};
    const auto again = CodexIndexState::from(IndexCursor{.watermark = {}, .state = full.encoded()});
    EXPECT_EQ(again, full);
    // Dates are seconds since 2001-01-01, as every cursor keeps them.
    EXPECT_DOUBLE_EQ(json::parse(viewOf(*full.encoded()))->at("headersScannedThrough").get<double>(),
                     1'736'935'200.123456 - 978'307'200.0);
}

// Damage among the failed reads costs only that memory: each such rollout is tried once more.
TEST(CodexIndexStateTests, DamagedUnreadableFilesAreForgottenAlone) {
    // In turn: not an object, a negative inode beside a usable date, an entry without modifiedAt,
    // and an entry that is a list.
    for (const char* unreadable : {R"("x")", R"({"a.jsonl":{"inode":-1,"modifiedAt":1}})", R"({"a.jsonl":{"size":3}})",
                                   R"({"a.jsonl":[]})"}) {
        SCOPED_TRACE(unreadable);
        const auto state = CodexIndexState::from(cursorWith(std::string(R"({"backfillComplete":true,"unreadable":)") + unreadable + "}"));
        EXPECT_TRUE(state.backfillComplete);
        EXPECT_TRUE(state.unreadable.files.empty());
    }
}

// A date may be rounded again after it was read back, so a second rounding must not move it. As a
// double, some 758,628,000 seconds since 2001 have steps of about 119 ns, well inside the
// microsecond allowed here.
TEST(CodexIndexStateTests, StoredPrecisionIsStable) {
    const Date fine = dateFromSecondsSince1970(1'736'935'200) + std::chrono::nanoseconds(123'456'789);
    EXPECT_EQ(atReferencePrecision(atReferencePrecision(fine)), atReferencePrecision(fine));
    EXPECT_LT(std::chrono::abs(atReferencePrecision(fine) - fine), std::chrono::microseconds(1));
}

}  // namespace
}  // namespace kestrow
