/*
 * Checks how plan usage and a session's token totals are worked out from rollout files in a
 * temporary Codex home. The fixture writes rollouts with chosen modification times, and the tests
 * ask for one file's last usage, for the candidate files, or for the usage picked from among them.
 * File times and record times are set separately, because files are ordered by the first and
 * evidence is compared by the second. The provider keeps its folder walk and its readings between
 * calls, so tests that change files move the fake clock or give the file a new size and date.
 */
#include "tests/KestrowProviders/CodexTestSupport.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace testing::codex;

// This is 2025-01-15T10:00:00Z, the instant of the earliest record times used below, so a file
// dated minutes(5) was changed at 10:05:00Z.
const Date base = at(1'736'935'200);
Date minutes(int count) { return base + std::chrono::minutes(count); }

class CodexPlanUsageTests : public ::testing::Test {
protected:
    CodexHome home;
    CodexProvider provider = home.provider();

    // The header line goes in front of the given lines and carries the same thread ID as the file
    // name. A test passes `meta` to turn the thread into an exec run or the child of another
    // thread.
    fs::path rollout(int number, const std::string& lines, Date modified, const Json& meta = Json::object(),
                     const std::string& day = "2025/01/15") {
        return home.rollout(threadID(number), sessionMeta(threadID(number), meta) + lines, modified, day);
    }
    // Asks about one file directly, without the candidate list. Size and date are taken from the
    // file system at the moment of the call, and the metadata is dereferenced unchecked, so the
    // file must exist.
    std::optional<PlanUsage> reading(const fs::path& url) {
        const auto metadata = *home.fileSystem->metadata(url);
        return provider.lastPlanUsage(url, metadata.size, metadata.modified);
    }
    std::vector<fs::path> candidates() {
        std::vector<fs::path> urls;
        for (const auto& file : provider.usageCandidates()) urls.push_back(file.url);
        return urls;
    }
};

TEST_F(CodexPlanUsageTests, UsageOfTheFixtureRollouts) {
    home.copyFixtures();
    const auto usage = provider.planUsage();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->provider, ProviderID::codex);
    EXPECT_EQ(usage->plan, "Plus");
    EXPECT_EQ(usage->observedAt, iso("2025-01-15T10:00:09.100Z"));
    EXPECT_EQ(usage->source, PlanUsage::Source::sessionResponses);
    ASSERT_EQ(usage->limits.size(), 2u);
    // 300 minutes are five hours, and the reset below is 18,000 seconds after 10:00:00Z, which
    // makes it 15:00:00Z. The second window of 10,080 minutes is seven days.
    EXPECT_EQ(usage->limits[0].window, PlanUsage::Window::ofMinutes(300));
    EXPECT_EQ(usage->limits[0].usedPercent, 12.5);
    EXPECT_EQ(usage->limits[0].resetsAt, at(1'736'953'200));
    EXPECT_EQ(usage->limits[0].updatedAt, std::nullopt);
    EXPECT_EQ(usage->limits[1].window, PlanUsage::Window::ofMinutes(10'080));
    EXPECT_EQ(usage->limits[1].usedPercent, 41.0);
}

TEST_F(CodexPlanUsageTests, WindowsAndLinesThatCount) {
    // The primary limit has a percentage but no window length, so it is dropped. The secondary has
    // a window and no reset time, and is kept even at 0 percent, which is a real reading and not a
    // missing one.
    const Json halfPrimary = {{"primary", {{"used_percent", 50}}},
                              {"secondary", {{"used_percent", 0}, {"window_minutes", 10080}}}};
    const auto one = reading(rollout(1, tokenCount(halfPrimary, "2025-01-15T10:00:00Z"), base));
    ASSERT_TRUE(one);
    ASSERT_EQ(one->limits.size(), 1u);
    EXPECT_EQ(one->limits[0].window, PlanUsage::Window::ofMinutes(10'080));
    EXPECT_EQ(one->limits[0].usedPercent, 0.0);
    EXPECT_EQ(one->limits[0].resetsAt, std::nullopt);
    EXPECT_EQ(one->plan, std::nullopt);

    // The newest line belongs to another limit, the one before it is broken: the oldest counts.
    Json other = limits(90, 90);
    other["limit_id"] = "codex_other";
    Json broken = limits(80, 80);
    // 300.5 is not a whole number of minutes, so the record does not decode at all, and its intact
    // secondary limit of 80 is lost with it.
    broken["primary"]["window_minutes"] = 300.5;
    const auto older = reading(rollout(2,
                                       tokenCount(limits(10, 20), "2025-01-15T10:00:00Z") +
                                           tokenCount(broken, "2025-01-15T10:01:00Z") +
                                           tokenCount(other, "2025-01-15T10:02:00Z"),
                                       base));
    ASSERT_TRUE(older);
    EXPECT_EQ(older->limits[0].usedPercent, 10.0);
    EXPECT_EQ(older->observedAt, iso("2025-01-15T10:00:00Z"));

    // When the record's own time does not parse, the file's modification date, here 10:05, stands
    // in as the time of observation.
    const auto undated = reading(rollout(3, tokenCount(limits(1, 2), "not a date"), minutes(5)));
    EXPECT_EQ(undated->observedAt, minutes(5));

    // Too far back from the end.
    const auto buried = rollout(4, tokenCount(limits(1, 2), "2025-01-15T10:00:00Z") +
                                       line("response_item", {{"type", "reasoning"}, {"text", std::string(14 << 20, 'x')}}),
                                base);
    // The last record alone holds 14 << 20 = 14,680,064 bytes of text, and the search from the end
    // stops before it reaches the token count in front of it.
    EXPECT_EQ(reading(buried), std::nullopt);
}

TEST_F(CodexPlanUsageTests, NewestEvidenceDecidesAndOnlyThePersonsThreadsSayNoLimits) {
    rollout(1, tokenCount(limits(10, 20), "2025-01-15T10:00:00Z"), minutes(1));
    // This record holds null limits and is newer than the other file's, 10:10 against 10:00. For
    // the person's own thread that is an answer in itself, so the older 10 percent is not used in
    // its place.
    const fs::path own = rollout(2, tokenCount(nullptr, "2025-01-15T10:10:00Z"), minutes(2));
    EXPECT_EQ(provider.planUsage(), std::nullopt);

    fs::remove(own);
    // Both threads carry null limits newer than the first rollout's reading, but one was started
    // by exec and the other has a parent, so neither may say that there are no limits.
    rollout(3, tokenCount(nullptr, "2025-01-15T10:10:00Z"), minutes(3), {{"source", "exec"}});
    rollout(4, tokenCount(nullptr, "2025-01-15T10:11:00Z"), minutes(4), {{"parent_thread_id", threadID(1)}});
    // More than a minute has to pass before the folders are walked again; the earlier walk still
    // knows the removed file and not the two new ones.
    home.clock->advance(std::chrono::minutes(2));
    const auto usage = provider.planUsage();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->limits[0].usedPercent, 10.0);
}

TEST_F(CodexPlanUsageTests, TiesGoToTheNewerFile) {
    rollout(1, tokenCount(limits(10, 10), "2025-01-15T10:00:00Z"), minutes(1));
    rollout(2, tokenCount(limits(20, 20), "2025-01-15T10:00:00Z"), minutes(2));
    // Both records were made at 10:00:00Z, so the record time cannot decide, and the file changed
    // a minute later gives the answer.
    EXPECT_EQ(provider.planUsage()->limits[0].usedPercent, 20.0);
}

TEST_F(CodexPlanUsageTests, FoldersAreWalkedOnceAMinute) {
    // Rollout 4 gets the date of rollout 3 to make a tie. At most eight candidates are kept, in
    // the order 10, 9, 8, 7, 6, 5, 4, 3, so rollouts 2 and 1 fall off the end.
    for (int number = 1; number <= 10; ++number) rollout(number, "", minutes(number == 4 ? 3 : number));
    const auto walked = candidates();
    ASSERT_EQ(walked.size(), 8u);
    EXPECT_EQ(walked.front(), home.dayFolder() / rolloutName(threadID(10)));
    // Of two with one date, the greater path first.
    EXPECT_EQ(walked[6], home.dayFolder() / rolloutName(threadID(4)));
    EXPECT_EQ(walked[7], home.dayFolder() / rolloutName(threadID(3)));

    // Between walks: a rollout beside the newest is seen, one in a new folder is not.
    home.clock->advance(std::chrono::seconds(10));
    // Written without the usual rollout name, since a file beside the newest one only has to be a
    // .jsonl file to be seen.
    const fs::path beside = home.temp.write(fs::relative(home.dayFolder() / "any-name.jsonl", home.temp.path()), "{}\n");
    touch(beside, minutes(20));
    const fs::path tomorrow = rollout(11, "", minutes(30), {}, "2025/01/16");
    // The rollout in the new folder is ten minutes newer, yet the file beside the known ones comes
    // first, because the new folder is unknown until the next walk.
    EXPECT_EQ(candidates().front(), beside);

    // 10 and 50 seconds make exactly 60 since the first walk, and that is already enough for
    // another one.
    home.clock->advance(std::chrono::seconds(50));
    EXPECT_EQ(candidates().front(), tomorrow);

    // A clock set back walks again at once.
    const fs::path later = rollout(12, "", minutes(40), {}, "2025/01/17");
    // The last walk now lies one second in the future. Its age is negative, and must not pass for
    // less than a minute, or the listing would stay in use until the clock had caught up.
    home.clock->advance(-std::chrono::seconds(1));
    EXPECT_EQ(candidates().front(), later);
}

TEST_F(CodexPlanUsageTests, UnchangedRolloutsAreReadOnce) {
    const fs::path url = rollout(1, tokenCount(limits(10, 20), "2025-01-15T10:00:00Z"), minutes(1));
    // The counters start again here, so the bytes counted below are those the provider reads.
    home.fileSystem->resetCounts();
    ASSERT_TRUE(provider.planUsage());
    const auto firstRead = home.fileSystem->bytesRead(url);
    EXPECT_GT(firstRead, 0u);
    ASSERT_TRUE(CodexProvider(provider).planUsage());  // a copy shares the cache
    EXPECT_EQ(home.fileSystem->bytesRead(url), firstRead);

    append(url, tokenCount(limits(30, 40), "2025-01-15T10:05:00Z"));
    // Appending leaves the real clock's time on the file, so the date is set by hand. Size and
    // date now both differ from those of the cached reading, and the file is read again.
    touch(url, minutes(5));
    EXPECT_EQ(provider.planUsage()->limits[0].usedPercent, 30.0);
    EXPECT_GT(home.fileSystem->bytesRead(url), firstRead);
}

TEST_F(CodexPlanUsageTests, NoRolloutsNoUsage) { EXPECT_EQ(provider.planUsage(), std::nullopt); }

TEST_F(CodexPlanUsageTests, PlanNames) {
    // A name is made of letters and underscores: each underscore becomes a space, and each word
    // gets a capital and then small letters, so "ABC" gives "Abc". A digit, a hyphen or a space
    // gives no name at all. The first letter may lie outside ASCII.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"abc", "Abc"}, {"abc_def", "Abc Def"}, {"ABC", "Abc"}, {"pro", "Pro"},     {"élite_plan", "Élite Plan"},
        {"abc-2", std::nullopt}, {"", std::nullopt}, {"plus 1", std::nullopt}, {"a b", std::nullopt},
    };
    for (const auto& [type, name] : cases) {
        SCOPED_TRACE(type);
        EXPECT_EQ(CodexProvider::planName(type), name);
    }
    // A plan type the name cannot be made of leaves the limits.
    const auto usage = reading(rollout(1, tokenCount(limits(5, 6, "team_2"), "2025-01-15T10:00:00Z"), base));
    EXPECT_EQ(usage->plan, std::nullopt);
    EXPECT_EQ(usage->limits.size(), 2u);
}

TEST_F(CodexPlanUsageTests, SessionReportHasTheLatestTotals) {
    const Json first = {{"total_token_usage", {{"input_tokens", 10}, {"cached_input_tokens", 2}, {"output_tokens", 3},
                                               {"reasoning_output_tokens", 1}}}};
    const Json second = {{"total_token_usage", {{"input_tokens", 100}, {"cached_input_tokens", 20}, {"output_tokens", 30}}}};
    const fs::path url = rollout(1,
                                 tokenCount(nullptr, "2025-01-15T10:00:00Z", first) +
                                     tokenCount(limits(1, 2), "2025-01-15T10:01:00Z", second) +
                                     tokenCount(limits(1, 2), "2025-01-15T10:02:00Z") +
                                     event("agent_message", "2025-01-15T10:03:00Z", {{"total_token_usage", 5}}),
                                 minutes(9));
    const auto report = provider.sessionReportOf("ignored", url);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->source, SessionReport::Source::transcript);
    // The totals are running ones, so the last record that has them counts: 100 input tokens, not
    // 10 + 100. That record names no reasoning tokens, and they become 0, not the 1 of the record
    // before.
    EXPECT_EQ(report->tokens, (SessionReport::Tokens{100, 20, 30, 0}));
    // The time is that of the record the totals came from. The token count at 10:02 has no totals,
    // and the agent message at 10:03 is not a token count, so neither moves it.
    EXPECT_EQ(report->observedAt, iso("2025-01-15T10:01:00Z"));
    EXPECT_EQ(report->costUSD, std::nullopt);
    EXPECT_TRUE(report->limits.empty());
    EXPECT_EQ(report->planEvidence, std::nullopt);

    EXPECT_EQ(provider.sessionReportOf("ignored", home.dayFolder() / "missing.jsonl"), std::nullopt);
    // Limits alone do not make a report; without token totals there is none.
    EXPECT_EQ(provider.sessionReportOf("ignored", rollout(2, tokenCount(limits(1, 2), "2025-01-15T10:00:00Z"), base)),
              std::nullopt);
}

}  // namespace
}  // namespace kestrow
