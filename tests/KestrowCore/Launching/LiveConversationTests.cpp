#include "KestrowModel/LiveConversation.h"

#include "KestrowCore/Launching/LaunchGuard.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/LocalProviders.h"

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using Match = ExternalSession::Match;

using testing::localClaude;
using testing::localCodex;

SessionSummary launchSummary(std::optional<std::string> conversation) {
    SessionSummary result{SessionKey::launch(ExecutionID::random(), std::nullopt)};
    result.provider = ProviderID::claude;
    result.conversationID = std::move(conversation);
    return result;
}

TEST(LaunchGuardMatch, SessionIDFirstThenConversationIDOnlyForConversationKeys) {
    struct Case {
        const char* name;
        std::optional<std::string> sessionID;
        std::optional<std::string> conversationID;
        SessionSummary summary;
        std::optional<Match> expected;
    };
    const std::vector<Case> cases{
        {"same session id", "s1", std::nullopt, summary(ProviderID::claude, "s1"), Match::sessionID},
        {"session id wins over a differing conversation", "s1", "other", summary(ProviderID::claude, "s1", "c1"),
         Match::sessionID},
        {"codex keys match by session id", "t1", std::nullopt, summary(ProviderID::codex, "t1"), Match::sessionID},
        {"same conversation id", "s2", "c1", summary(ProviderID::claude, "s1", "c1"), Match::conversationID},
        {"no case folding", "S1", std::nullopt, summary(ProviderID::claude, "s1"), std::nullopt},
        {"no trimming", "s1 ", std::nullopt, summary(ProviderID::claude, "s1"), std::nullopt},
        {"summary without conversation", std::nullopt, "c1", summary(ProviderID::claude, "s1"), std::nullopt},
        {"neither id", std::nullopt, std::nullopt, summary(ProviderID::claude, "s1", "c1"), std::nullopt},
        {"a launch key by conversation", "c1", "c1", launchSummary("c1"), Match::conversationID},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LaunchGuard::match(c.sessionID, c.conversationID, c.summary), c.expected) << c.name;
    }
    const auto launch = launchSummary(std::nullopt);
    EXPECT_EQ(LaunchGuard::match(launch.key.identifier(), std::nullopt, launch), std::nullopt)
        << "a provisional key never matches by its identifier";
}

TEST(LiveConversation, MatchesOnlyItsOwnInstanceAndWritesOnlyBySessionID) {
    const auto onThisComputer = summary(ProviderID::claude, "s1", "c1");
    const auto onMachine = summary(ProviderID::claude, "s1", "c1", machine("m1"));

    const LiveConversation bySession{localClaude, "s1", std::nullopt};
    const LiveConversation byConversation{localClaude, "s9", "c1"};
    const LiveConversation otherProvider{localCodex, "s1", "c1"};
    const LiveConversation onAMachine{{machine("m1"), ProviderID::claude}, "s1", std::nullopt};
    const LiveConversation anonymous{localClaude, std::nullopt, std::nullopt};

    EXPECT_TRUE(bySession.matches(onThisComputer));
    EXPECT_TRUE(bySession.isWriting(onThisComputer));
    EXPECT_TRUE(byConversation.matches(onThisComputer));
    EXPECT_FALSE(byConversation.isWriting(onThisComputer));
    EXPECT_FALSE(otherProvider.matches(onThisComputer));
    EXPECT_FALSE(bySession.matches(onMachine));
    EXPECT_FALSE(onAMachine.matches(onThisComputer));
    EXPECT_TRUE(onAMachine.isWriting(onMachine));
    EXPECT_FALSE(anonymous.matches(onThisComputer));
    EXPECT_FALSE(anonymous.isWriting(onThisComputer));
}

TEST(LiveConversation, SessionKeyIsQualifiedByTheInstanceMachine) {
    EXPECT_EQ(LiveConversation({machine("m1"), ProviderID::codex}, "t1", std::nullopt).sessionKey(),
              SessionKey::session(ProviderID::codex, "t1").qualified(machine("m1")));
    EXPECT_EQ(LiveConversation(localClaude, std::nullopt, "c1").sessionKey(), std::nullopt);
}

TEST(RunningElsewhere, UnknownOnlyWhatIsNotKnownToRun) {
    const auto listed = summary(ProviderID::claude, "s1");
    const LiveConversation live{localClaude, "s1", std::nullopt};

    EXPECT_FALSE(RunningElsewhere({}, {}).isUnknown(listed));
    EXPECT_TRUE(RunningElsewhere({}, {live}).isUnknown(listed));
    EXPECT_FALSE(RunningElsewhere({live}, {live}).isUnknown(listed)) << "known to run is not unknown";
    EXPECT_TRUE(RunningElsewhere({live}, {}).contains(listed));
    EXPECT_FALSE(RunningElsewhere({}, {live}).contains(listed));
}

TEST(RunningElsewhere, CarriesThePreviousConversationsOfUnansweredInstancesOnly) {
    const ProviderInstance silent{machine("m1"), ProviderID::claude};
    const ProviderInstance answering{machine("m2"), ProviderID::claude};
    const LiveConversation silentBefore{silent, "a", std::nullopt};
    const LiveConversation silentLongAgo{silent, "b", std::nullopt};
    const LiveConversation answeringBefore{answering, "c", std::nullopt};
    const LiveConversation fresh{localClaude, "d", std::nullopt};
    const RunningElsewhere previous{{silentBefore, answeringBefore}, {silentLongAgo}};

    const RunningElsewhere now{{fresh}, {}};
    const auto carried = now.carrying(previous, {silent});
    EXPECT_EQ(carried.identities, (std::unordered_set<LiveConversation>{fresh}));
    EXPECT_EQ(carried.unknown, (std::unordered_set<LiveConversation>{silentBefore, silentLongAgo}));

    EXPECT_TRUE(now.carrying(carried, {}).unknown.empty()) << "everyone answered: nothing is carried";
    EXPECT_EQ(RunningElsewhere({}, {fresh}).carrying(previous, {silent}).unknown,
              (std::unordered_set<LiveConversation>{fresh, silentBefore, silentLongAgo}))
        << "what this value already held as unknown stays";
}

}  // namespace
}  // namespace kestrow::testing
