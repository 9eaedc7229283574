/*
 * Exercises the watch that turns unreadable agent data into notices kept in the user defaults. A
 * survey of running sessions is judged by registerProblem and must fail several times in a row,
 * while an unread transcript or a stopped usage check raises its notice at once. Notices and
 * dismissals outlive a watch only through the defaults, so a second FormatWatch on the same store
 * plays a relaunch, and one with another build string plays a different build. `raised` keeps
 * dismissed notices too, while `notices` holds those that show.
 */
#include "KestrowUI/Usage/FormatWatch.h"

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// Serves as a watch's start, so a transcript dated start - 1s counts as written before the launch.
const Date start = Date{} + 1000h;
const ProviderInstance claudeHere{std::nullopt, ProviderID::claude};
const ProviderInstance codexHere{std::nullopt, ProviderID::codex};

// Executions here differ in id and agent alone; the third field stays true. A case in which no
// execution counts passes an empty list instead.
FormatWatch::Execution used(const ExecutionID& id, ProviderInstance instance = claudeHere) {
    return {id, std::move(instance), true};
}

// Carries the reading of one agent. Leaving `own` empty means that no execution has a known
// conversation, which makes a session of ours go without an entry.
LiveSurvey surveyWith(ProviderInstance instance, RegisterReading reading,
                      std::unordered_map<ExecutionID, std::unordered_set<LiveConversation>> own = {}) {
    LiveSurvey survey;
    survey.registers.emplace(std::move(instance), std::move(reading));
    survey.own = std::move(own);
    return survey;
}

TEST(FormatWatchRegister, ProblemsAreJudgedInTheirOrder) {
    const ExecutionID a = ExecutionID::random();
    const ExecutionID b = ExecutionID::random();
    // Only `a` owns a conversation. A case picks `a` or `b` as the used execution to decide
    // whether one of our sessions is missing from the register.
    const std::unordered_map<ExecutionID, std::unordered_set<LiveConversation>> owned{
        {a, {LiveConversation{claudeHere, "s1", std::nullopt}}}};
    RegisterReading unknownStates;
    // Two unknown states at once: "busy" sorts before "zebra", so it is the one reported, together
    // with the version of the same execution, 2.3 from `b`. Choosing by text keeps the wording the
    // same however the entries are ordered.
    unknownStates.unrecognizedStatuses = {{a, "zebra"}, {b, "busy"}};
    unknownStates.versions = {{a, "2.2"}, {b, "2.3"}};
    RegisterReading unidentified;
    unidentified.unidentified = {a};
    unidentified.versions = {{a, "2.2"}};
    RegisterReading unstated;
    unstated.unstated = {a};
    using Problem = std::optional<std::pair<std::string, std::optional<std::string>>>;
    struct Case {
        const char* name;
        ProviderID provider;
        RegisterReading reading;
        std::vector<FormatWatch::Execution> used;
        Problem expected;
    };
    RegisterReading unreadable;
    // The coverage's own text becomes the problem, without a version, but only while an execution
    // is in use. An unknown state, by contrast, is reported with none in use.
    unreadable.coverage = LiveSessionSurvey::Coverage::unavailable("The register could not be opened.");
    RegisterReading partial;
    partial.coverage = LiveSessionSurvey::Coverage::partial(2, 5);
    // A partial reading counts only if one of our sessions may be among the unread entries. With 2
    // of 5 unread, `b` owns no conversation and the problem is reported; `a` was found among those
    // read, so nothing is. The provider picks the wording, register entries for Claude Code and
    // open files of processes for Codex.
    const std::vector<Case> cases{
        {"unreadable, nothing past startup", ProviderID::claude, unreadable, {}, std::nullopt},
        {"unreadable", ProviderID::claude, unreadable, {used(a)}, Problem{{"The register could not be opened.", std::nullopt}}},
        {"partly read, a session unowned", ProviderID::claude, partial, {used(b)},
         Problem{{"2 of the 5 entries in its register of running sessions could not be read", std::nullopt}}},
        {"partly read, Codex", ProviderID::codex, partial, {used(b, codexHere)},
         Problem{{"the open files of 2 of 5 Codex processes could not be read", std::nullopt}}},
        {"partly read, every session owned", ProviderID::claude, partial, {used(a)}, std::nullopt},
        {"the first unknown state by its text", ProviderID::claude, unknownStates, {},
         Problem{{"its register of running sessions reports a state Moorwick does not know, \u201c" "busy" "\u201d", "2.3"}}},
        {"no conversation named", ProviderID::codex, unidentified, {used(a, codexHere)},
         Problem{{"its thread locks no longer says which conversation a session is in", "2.2"}}},
        {"no state stated, Claude Code", ProviderID::claude, unstated, {used(a)},
         Problem{{"its register of running sessions no longer says whether a session is working or waiting", std::nullopt}}},
        {"no state stated, Codex is not asked", ProviderID::codex, unstated, {used(a, codexHere)}, std::nullopt},
        {"a session of ours without an entry", ProviderID::claude, RegisterReading{}, {used(b)},
         Problem{{"its register of running sessions has no entry for a session Moorwick started", std::nullopt}}},
        {"all well", ProviderID::claude, RegisterReading{}, {used(a)}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatWatch::registerProblem(c.provider, c.reading, c.used, owned), c.expected) << c.name;
    }
}

TEST(FormatWatchSurvey, TheThirdSurveyInARowRaisesTheNotice) {
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    FormatWatch watch(defaults, start, "1.0 (7)");
    // The readings below name no version, so the 2.1.3 on the notice can only come from this call.
    watch.installedVersions({{claudeHere, "2.1.3"}}, start);
    const ExecutionID ours = ExecutionID::random();
    const auto problem = surveyWith(claudeHere, RegisterReading{});  // our session has no entry
    // Handed over as the runner does: the same executions survey after survey.
    const FormatWatch::Executions executions =
        std::make_shared<const std::vector<FormatWatch::Execution>>(std::vector{used(ours)});

    // The count runs 1, 2, then 0 at the clean survey, then 1, 2, 3. The notice is therefore due
    // at start + 12s and not at start + 8s, the third failing survey in all but only the first of
    // its row.
    watch.observe(problem, executions, start + 2s);
    watch.observe(problem, executions, start + 4s);
    // The reading is as empty as in the failing surveys. Only the conversation now owned by our
    // session makes this one clean.
    watch.observe(surveyWith(claudeHere, RegisterReading{}, {{ours, {LiveConversation{claudeHere, "s", std::nullopt}}}}),
                  executions, start + 6s);
    EXPECT_EQ(watch.streak(claudeHere), 0) << "a clean survey starts the count again";
    watch.observe(problem, executions, start + 8s);
    watch.observe(problem, executions, start + 10s);
    EXPECT_TRUE(watch.notices.get().empty());
    watch.observe(problem, executions, start + 12s);
    ASSERT_EQ(watch.notices.get().size(), 1u);
    const FormatNotice notice = watch.notices.get().front();
    EXPECT_EQ(notice.source, FormatNotice::Source::liveSessionSurvey);
    EXPECT_EQ(notice.installedVersion, "2.1.3");
    // The time is that of the survey that completed the row, not of the first one that failed.
    EXPECT_EQ(notice.raisedAt, start + 12s);
    EXPECT_EQ(notice.build, "1.0 (7)");

    // The same problem again changes nothing; a survey without a reading resets the count.
    watch.observe(problem, executions, start + 14s);
    // Compares the whole notice, its time included: another failure at start + 14s must not move
    // raisedAt from start + 12s.
    EXPECT_EQ(watch.notices.get(), std::vector<FormatNotice>{notice});
    watch.observe(LiveSurvey{}, executions, start + 16s);
    EXPECT_EQ(watch.streak(claudeHere), 0);
    EXPECT_TRUE(watch.notices.get().front() == notice) << "a problem that stops does not remove its notice";

    // Other executions under the same survey are judged again.
    watch.observe(problem, executions, start + 18s);
    EXPECT_EQ(watch.streak(claudeHere), 1);
    // The survey is the very object just judged and only the list is new, so it must not be passed
    // over as already seen. With nothing to hold against the register, the count falls from 1 to
    // 0.
    watch.observe(problem, std::make_shared<const std::vector<FormatWatch::Execution>>(), start + 20s);
    EXPECT_EQ(watch.streak(claudeHere), 0) << "no execution of ours is held against the register";
}

TEST(FormatWatchNotices, OnePerAgentAndVersionKeptAcrossLaunchesOfOneBuild) {
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    FormatWatch::Health health;
    // The first entry predates the start and is dropped. Of the other three the newest gives the
    // text; two share start + 9s, and the one earlier in the list wins. The remaining two become
    // "(and 2 more written since)".
    health[claudeHere].unread = {{"/t/old.jsonl", start - 1s, "2.0", "an old record"},
                                 {"/t/a.jsonl", start + 5s, "2.1", "a record type it does not know, \u201cfrob\u201d"},
                                 {"/t/b.jsonl", start + 9s, "2.1", "a record without its message"},
                                 {"/t/c.jsonl", start + 9s, "2.1", "a later one in the list"}};
    {
        FormatWatch watch(defaults, start, "1.0 (7)");
        watch.observe(health, start + 10s);
        watch.observe(health, start + 20s);
        ASSERT_EQ(watch.notices.get().size(), 1u) << "one notice for the agent, written before the start left out";
        EXPECT_EQ(watch.notices.get().front().problem, "a record without its message (and 2 more written since)");
        // The time is when the watch first saw the problem, not when the transcript was written,
        // and the second look at start + 20s leaves it alone.
        EXPECT_EQ(watch.notices.get().front().raisedAt, start + 10s);
        watch.dismiss(watch.notices.get().front());
        EXPECT_TRUE(watch.notices.get().empty());
    }
    {
        // Nothing but the store links this watch to the one before, so both the notice and its
        // dismissal must have been saved by then. The notice returns in `raised`, and the
        // dismissal keeps it out of `notices`.
        FormatWatch again(defaults, start + 1h, "1.0 (7)");
        EXPECT_EQ(again.raised().size(), 1u);
        EXPECT_TRUE(again.notices.get().empty()) << "still dismissed";
        // The first installed version seen takes its place on a notice without one; the
        // dismissal follows it.
        again.installedVersions({{claudeHere, "2.1"}}, start + 1h);
        EXPECT_EQ(again.raised().begin()->second.installedVersion, "2.1");
        EXPECT_TRUE(again.notices.get().empty());
        // An update forgets it, and transcripts written before the update raise nothing.
        again.installedVersions({{claudeHere, "2.2"}}, start + 2h);
        EXPECT_TRUE(again.raised().empty());
        EXPECT_TRUE(again.dismissed().empty()) << "its dismissal goes with it";
        // The stored list is emptied, not removed, so reading it gives an empty list and not
        // nullopt.
        EXPECT_EQ(defaults->textList("formatNoticesDismissed"), std::optional<std::vector<std::string>>(std::vector<std::string>{}));
        // The health still holds transcripts dated up to start + 9s. The update seen at start + 2h
        // is now the earliest date that counts for this agent, as the launch was before.
        again.observe(health, start + 3h);
        EXPECT_TRUE(again.raised().empty());
    }
    defaults->set("formatNotices", bytesOf("[{\"provider\":\"claude\",\"source\":\"survey\",\"problem\":\"x\","
                                           "\"raisedAt\":1,\"build\":\"0.9 (1)\"}]"));
    FormatWatch otherBuild(defaults, start, "1.0 (7)");
    EXPECT_TRUE(otherBuild.raised().empty()) << "a notice of another build is dropped";
    // Has to come after otherBuild. With no build of its own to compare, this watch shows what the
    // previous one left in the store.
    FormatWatch unknownBuild(defaults, start, std::nullopt);
    EXPECT_TRUE(unknownBuild.raised().empty()) << "the drop was saved";
}

TEST(FormatWatchNotices, StoredNoticesThatDoNotReadAreLeftOut) {
    // Each text fails in its own way: no JSON, an object in place of a list, an unknown provider,
    // no problem text, and an empty machine name. A missing machine stands for this computer; an
    // empty one is refused and not read as the same thing.
    for (const std::string stored : {"not json", "{}", "[{\"provider\":\"gemini\",\"source\":\"survey\",\"problem\":\"x\",\"raisedAt\":1}]",
                                     "[{\"provider\":\"claude\",\"source\":\"survey\",\"raisedAt\":1}]",
                                     "[{\"provider\":\"claude\",\"machine\":\"\",\"source\":\"survey\",\"problem\":\"x\",\"raisedAt\":1}]"}) {
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        defaults->set("formatNotices", bytesOf(stored));
        // This dismissal matches no notice that could be loaded, yet it must survive. Notices that
        // do not read are no reason to forget what was dismissed.
        defaults->set("formatNoticesDismissed", DefaultsValue::List{DefaultsValue("claude@/survey@2.1")});
        FormatWatch watch(defaults, start, std::nullopt);
        EXPECT_TRUE(watch.raised().empty()) << stored;
        EXPECT_EQ(watch.dismissed(), std::set<std::string>{"claude@/survey@2.1"}) << stored;
    }
}

// A stopped usage check raises its notice, which holds the agent's checks back while it stands,
// also once dismissed; a usage-check notice of a machine holds nothing back here.
TEST(FormatWatchUsageCheck, AStoppedCheckRaisesANoticeThatHoldsLaterChecksBack) {
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    // Goes in through the store because the observe call for usage checks takes a provider but no
    // machine. It carries the watch's own build, since a notice of another build would be dropped
    // on loading and prove nothing.
    FormatNotice onMachine{ProviderID::codex, "build-box", FormatNotice::Source::usageCheck, std::nullopt, std::nullopt,
                           "the /usage check printed no result Moorwick can read", start, "1.0 (7)"};
    defaults->set("formatNotices", bytesOf(json::compactText(Json::array({onMachine.json()}))));
    FormatWatch watch(defaults, start, "1.0 (7)");
    watch.installedVersions({{claudeHere, "2.1.3"}}, start);
    EXPECT_FALSE(watch.hasStoppedUsageCheck(ProviderID::claude));
    EXPECT_FALSE(watch.hasStoppedUsageCheck(ProviderID::codex)) << "a machine's notice";

    // Without a version of its own the check's notice takes the installed one.
    watch.observe("the /usage check went to the model as a prompt (2 turns, $0.0123)", ProviderID::claude,
                  std::nullopt, start + 60s);
    // One stopped check is enough here; there is no row to complete as with surveys.
    EXPECT_TRUE(watch.hasStoppedUsageCheck(ProviderID::claude));
    const auto ours = [&] {
        // Looks in `raised`, so it still finds the notice once dismissed. Provider, machine and
        // source are enough to form the id: problem and versions are no part of it, which is why a
        // reworded check replaces its notice and does not add a second.
        return watch.raised().at(FormatNotice{ProviderID::claude, std::nullopt, FormatNotice::Source::usageCheck}.id());
    };
    EXPECT_EQ(ours().installedVersion, "2.1.3");
    // Falling back on the installed version does not pass it off as one the check reported.
    EXPECT_EQ(ours().reportedVersion, std::nullopt);
    EXPECT_EQ(ours().raisedAt, start + 60s);

    // Reworded by a check that names its version: that version is the installed one, the first
    // time stays.
    watch.observe("the /usage check took turns (1 turn, $0.5)", ProviderID::claude, "2.2.0", start + 960s);
    EXPECT_EQ(ours().problem, "the /usage check took turns (1 turn, $0.5)");
    EXPECT_EQ(ours().installedVersion, "2.2.0");
    EXPECT_EQ(ours().reportedVersion, "2.2.0");
    EXPECT_EQ(ours().raisedAt, start + 60s);

    watch.dismiss(ours());
    // The notice of build-box has the same source, so the search must pass over notices that name
    // a machine.
    EXPECT_TRUE(std::none_of(watch.notices.get().begin(), watch.notices.get().end(),
                             [](const FormatNotice& n) { return n.source == FormatNotice::Source::usageCheck && !n.machine; }));
    EXPECT_TRUE(watch.hasStoppedUsageCheck(ProviderID::claude)) << "a dismissed notice still holds the checks back";
}

// The usage counts learn that notices showed: once each time one comes to show, a reworded one
// again, and once at once for a launch that starts with notices showing.
TEST(FormatWatchNotices, ANoticeComingToShowIsCountedOnce) {
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    // Lives outside the block so that the count runs on across both watches. The hook holds a
    // reference to it, so it must outlive them.
    std::vector<std::string> counted;
    const auto counting = [&](const UsageWeek::Event& event) { counted.push_back(event.key()); };
    {
        FormatWatch watch(defaults, start, "1.0 (7)");
        watch.setCountUsage(counting);
        EXPECT_TRUE(counted.empty()) << "no notice shows yet";
        watch.observe("the /usage check took turns (1 turn, $0.5)", ProviderID::claude, "2.2.0", start + 10s);
        EXPECT_EQ(counted, std::vector<std::string>{"feature.format-notices"});
        // Only the time differs from the call before, and a later time alone does not make a
        // notice new.
        watch.observe("the /usage check took turns (1 turn, $0.5)", ProviderID::claude, "2.2.0", start + 20s);
        EXPECT_EQ(counted.size(), 1u) << "the same notice again is not counted";
        watch.observe("the /usage check went to the model as a prompt", ProviderID::claude, "2.2.0", start + 30s);
        EXPECT_EQ(counted.size(), 2u) << "a reworded notice counts again";
    }
    // The reworded notice was never dismissed, so this watch loads it as showing. The count goes
    // from 2 to 3 without a single observe call.
    FormatWatch again(defaults, start + 60s, "1.0 (7)");
    again.setCountUsage(counting);
    EXPECT_EQ(counted.size(), 3u) << "a launch that starts with a notice showing counts it when the hook is set";
}

}  // namespace
}  // namespace kestrow
