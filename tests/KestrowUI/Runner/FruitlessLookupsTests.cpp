/*
 * Checks the memory of lookups that found nothing: a note ties a key and an execution to the
 * store's count at that moment, and it holds only while that count is unchanged. The single test
 * passes one object through three notes in turn, so later checks depend on the earlier ones.
 */
#include "KestrowUI/Runner/FruitlessLookups.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(FruitlessLookups, KnowsAFruitlessLookupOnlyWhileTheStoreStaysTheSame) {
    const ExecutionID execution = ExecutionID::random();
    const SessionKey key = SessionKey::launch(execution, std::nullopt);
    FruitlessLookups lookups;
    lookups.note(key, execution, 7);
    struct Case {
        const char* what;
        SessionKey key;
        ExecutionID execution;
        std::optional<std::uint64_t> count;
        bool known;
    };
    const ExecutionID other = ExecutionID::random();
    // Each row after the first changes one part of the noted question (key, execution, 7), so a
    // failure points at the part that was ignored.
    for (const Case& check : std::vector<Case>{
             {"the same question at the same count", key, execution, 7, true},
             {"after a write", key, execution, 8, false},
             {"a store that cannot count", key, execution, std::nullopt, false},
             {"another execution under the key", key, other, 7, false},
             {"another key", SessionKey::launch(other, std::nullopt), execution, 7, false},
         }) {
        EXPECT_EQ(lookups.known(check.key, check.execution, check.count), check.known) << check.what;
    }

    // Moving from count 7 to 8 drops the older note altogether: asking again with 7 finds nothing,
    // although that very question was known before.
    lookups.note(key, other, 8);
    EXPECT_FALSE(lookups.known(key, execution, 7)) << "a new count forgets what was found at the old one";
    EXPECT_TRUE(lookups.known(key, other, 8));
    lookups.note(key, execution, std::nullopt);
    EXPECT_TRUE(lookups.known(key, other, 8)) << "a lookup without a count is noted nowhere";
}

}  // namespace
}  // namespace kestrow
