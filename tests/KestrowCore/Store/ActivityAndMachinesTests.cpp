/*
 * These tests drive a SQLite-backed session store through its public writes and compare what it
 * reads back, for two areas: prompt activity and saved machines. In the activity half, a test
 * applies discovery batches of sessions with timed prompts, then reads threads, working days and
 * tiers, often against a slower reference such as the whole listing or a recomputation over all
 * prompts. The machine half saves and edits machine rows and checks which derived rows go when a
 * machine is forgotten. Times are seconds relative to a fixed base, so negative values lie before
 * it. Both fixtures add small helpers to the shared store test, which supplies the store, its
 * database and raw SQL access.
 */
#include "tests/KestrowCore/Store/StoreTestSupport.h"
#include "tests/support/RecomputedListActivity.h"

#include "KestrowCore/Store/ListActivityCache.h"
#include "KestrowCore/Store/SessionRow.h"

#include "KestrowModel/ListTier.h"
#include "KestrowModel/TierActivity.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

namespace kestrow {
namespace {

using testing::at;
using testing::claudeKey;
using testing::discovered;
using testing::localClaude;
using testing::machineID;
using testing::prompt;

// The activity tests write through one helper, so that a test differs in its sessions and prompt
// times and not in how a batch is built.
class StoreActivity : public testing::StoreTest {
protected:
    // Writes one session and its prompts as one transcript source. Because the chunk replaces, a
    // second call for the same session leaves just the second call's prompts; tests use that to
    // shrink or move a session's activity. The instance defaults to the local one.
    void prompts(const DiscoveredSession& session, std::vector<UserQuery> queries,
                 const ProviderInstance& instance = localClaude) {
        DiscoveryBatch batch;
        batch.sessions = {session};
        batch.chunks = {testing::chunk(testing::transcriptSource(session.id), {{session.key, std::move(queries)}},
                                       QueryChunk::Mode::replaceAll)};
        // No projects and no cursor are passed, so these writes say nothing about either.
        store.apply(batch, instance, {}, std::nullopt);
    }
};

// A project is listed because a session works in it, so /p/empty, which is handed over with the
// others but has no session, must be missing from the names.
TEST_F(StoreActivity, ProjectsWithSessionsAreListedByNameIgnoringCase) {
    const auto project = [](const std::string& path) {
        ProjectRef ref;
        ref.path = path;
        return ref;
    };
    auto a = discovered("a");
    a.workingDirectory = std::filesystem::path("/p/gamma");
    auto b = discovered("b");
    b.workingDirectory = std::filesystem::path("/p/alpha");
    auto c = discovered("c");
    c.workingDirectory = std::filesystem::path("/p/Beta");
    store.apply(DiscoveryBatch{{a, b, c}, false, {}, {}, {}}, localClaude,
                {{"/p/gamma", project("/p/gamma")}, {"/p/alpha", project("/p/alpha")},
                 {"/p/Beta", project("/p/Beta")}, {"/p/empty", project("/p/empty")}},
                std::nullopt);
    std::vector<std::string> names;
    for (const auto& ref : store.projects()) names.push_back(ref.displayName());
    // The capital B is the point of the case: byte order would give Beta, alpha, gamma, since
    // capitals sort before small letters.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "gamma"}));
}

TEST_F(StoreActivity, QueriesReadBackInOrderWithinTheLimit) {
    prompts(discovered("s"), {prompt(0, "a", at(1)), prompt(1, "b"), prompt(2, "c")});
    // A limit of -1 reads all prompts, while 0 below reads none; the two must not be confused. An
    // unknown session gives an empty result and not an error.
    const auto all = store.queries(claudeKey("s"), -1);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].timestamp, at(1));
    EXPECT_EQ(all[2].searchText, "c");
    EXPECT_EQ(store.queries(claudeKey("s"), 2).size(), 2u);
    EXPECT_TRUE(store.queries(claudeKey("s"), 0).empty());
    EXPECT_TRUE(store.queries(claudeKey("unknown"), 5).empty());
}

TEST_F(StoreActivity, ListActivityGroupsThreadsAndFindsReturnsAfterFourHours) {
    const double hour = 3600;
    auto first = discovered("first", 0);
    first.conversationID = "t";
    auto second = discovered("second", 0);
    second.conversationID = "t";
    // Neither segment has a pause of its own, as each holds a single prompt. The return can be
    // found only when both segments' prompts are put in one time order under the thread.
    prompts(first, {prompt(0, "a", at(0))});
    prompts(second, {prompt(0, "b", at(4 * hour + 60))});  // across both segments, 4 h 1 min apart
    prompts(discovered("close", 0), {prompt(0, "c", at(0)), prompt(1, "d", at(4 * hour - 60))});
    auto hidden = discovered("hidden", 0);
    hidden.origin = SessionOrigin::automated;
    // This automated session holds the newest prompt of all. If it were counted, there would be a
    // third thread and a first entry at 100 hours in the prompt times.
    prompts(hidden, {prompt(0, "e", at(100 * hour))});

    const auto activity = store.listActivity();
    ASSERT_EQ(activity.threads.size(), 2u);
    const auto& thread = activity.threads.at(ActivityThread::conversation(std::nullopt, "t"));
    EXPECT_EQ(thread.lastPrompt, at(4 * hour + 60));
    EXPECT_TRUE(thread.returned);
    const auto& close = activity.threads.at(ActivityThread::session(claudeKey("close")));
    // The gap here is 3 h 59 min, one minute short of the pause that counts as a return.
    EXPECT_FALSE(close.returned);
    // Quarter hours, newest first: 12:00 and 15:45 (close's 15:59) and 16:00 (16:01).
    const auto quarter = [](double seconds) { return at(seconds); };
    // Times are rounded down to their quarter hour and listed once: the prompts of the first
    // segment and of the close session both fall at 0 and give one entry, so five listed prompts
    // make three times.
    EXPECT_EQ(activity.promptTimes,
              (std::vector<Date>{quarter(4 * hour), quarter(3 * hour + 45 * 60), quarter(0)}));
}

// A read for chosen threads gives what the whole listing gives for them, and of its quarter hours
// one on each of the newest days asked for: the same working days in any time zone, one whose
// days start off the quarter hour included.
TEST_F(StoreActivity, ChosenThreadsReadTheirOwnActivityAndTheNewestDays) {
    const double hour = 3600;
    auto first = discovered("first", 0);
    first.conversationID = "t";
    auto second = discovered("second", 0);
    second.conversationID = "t";
    // The two segments are ten hours apart, so the thread counts as returned, again only across
    // its segments.
    prompts(first, {prompt(0, "a", at(-40 * hour))});
    prompts(second, {prompt(0, "b", at(-30 * hour))});
    // The same conversation id on a machine is another thread.
    const MachineID box = machineID("box");
    auto far = discovered("far", 0, box);
    far.conversationID = "t";
    // Its prompt is newer than both local ones. Were the machine left out of the thread's
    // identity, the local thread's last prompt would move from -30 to -20 hours.
    prompts(far, {prompt(0, "f", at(-20 * hour))}, ProviderInstance{box, ProviderID::claude});
    // A prompt every quarter hour for two days and more, then one a day for a week before.
    std::vector<UserQuery> busy;
    // 200 quarter hours reach back 49.75 hours, so a day read from this stretch has many
    // candidates, of which one has to be picked.
    for (int quarter = 0; quarter < 200; ++quarter) busy.push_back(prompt(quarter, "q", at(-quarter * 900.0)));
    // The sequence numbers run from 203 to 209, clear of the 0 to 199 used above, since they share
    // one session.
    for (int day = 3; day < 10; ++day) busy.push_back(prompt(200 + day, "d", at(-day * 24 * hour)));
    prompts(discovered("busy", 0), busy);
    prompts(discovered("other", 0), {prompt(0, "o", at(-hour))});
    auto hidden = discovered("hidden", 0);
    hidden.origin = SessionOrigin::automated;
    // An hour newer than any listed prompt, so it would show up both as a thread and as the newest
    // time if automated sessions leaked into either read.
    prompts(hidden, {prompt(0, "h", at(hour))});

    const ListActivity whole = store.listActivity();
    // The list covers the awkward requests as well: a thread named twice, one whose session is not
    // listed and one that does not exist. The last two must simply be absent from the answer.
    const std::vector<ActivityThread> asked{ActivityThread::conversation(std::nullopt, "t"),
                                            ActivityThread::session(claudeKey("busy")),
                                            ActivityThread::session(claudeKey("busy")),
                                            ActivityThread::session(claudeKey("hidden")),
                                            ActivityThread::session(claudeKey("never"))};
    std::unordered_map<ActivityThread, ThreadActivity> expected;
    for (const auto& thread : asked) {
        if (auto found = whole.threads.find(thread); found != whole.threads.end()) expected.insert(*found);
    }
    // The conversation and the busy session remain: the repeated name collapses in the map, and
    // the hidden and unknown threads are not in the whole listing.
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_TRUE(expected.at(asked[0]).returned);

    // The first three offsets move day borders by whole hours. With 20 minutes a day begins inside
    // a quarter hour, five minutes after its start, so a rounded time and the real prompt can fall
    // on different days.
    for (const auto offset : {std::chrono::seconds(0), std::chrono::seconds(14 * 3600), std::chrono::seconds(-12 * 3600),
                              std::chrono::seconds(20 * 60)}) {
        const DayCalendar calendar = DayCalendar::fixedOffset(offset);
        const WorkingDays wholeDays(whole.promptTimes, calendar);
        // The largest number of days asked for below is 7. With at least 9 present, a read has to
        // stop at its limit, and the exact size check cannot pass merely because the days ran out.
        ASSERT_GE(wholeDays.days().size(), 9u);
        for (const int days : {1, 3, 7}) {
            const ListActivity part = store.listActivity(asked, days, calendar);
            EXPECT_EQ(part.threads, expected) << days;
            EXPECT_EQ(part.promptTimes.size(), static_cast<std::size_t>(days)) << "one quarter hour a day";
            for (const Date time : part.promptTimes) {
                // A returned time has to be a quarter hour the whole listing also holds; a day's
                // start or a raw prompt time would not do.
                EXPECT_NE(std::find(whole.promptTimes.begin(), whole.promptTimes.end(), time), whole.promptTimes.end());
            }
            const WorkingDays partDays(part.promptTimes, calendar);
            // Comparing at every count up to the limit also catches a skipped or doubled day in
            // the middle, which a look at the oldest day alone could miss.
            for (int newest = 1; newest <= days; ++newest) {
                EXPECT_EQ(partDays.start(newest), wholeDays.start(newest)) << offset.count() << " " << newest;
            }
        }
        // 30 is more than the days that exist, so the read ends with the data and gives one time
        // for each working day.
        EXPECT_EQ(store.listActivity({}, 30, calendar).promptTimes.size(), wholeDays.days().size()) << "every day";
    }
    const DayCalendar utc = DayCalendar::fixedOffset(std::chrono::seconds(0));
    // The two parts of the answer are independent: no threads asked for still allows prompt times,
    // and zero days still allows threads.
    EXPECT_TRUE(store.listActivity({}, 7, utc).threads.empty());
    EXPECT_TRUE(store.listActivity(asked, 0, utc).promptTimes.empty());
}

// Tiering chosen sessions reads their threads' activity alone, or, with more threads than it
// names, the threads prompted since the oldest working day the rule counts and those of sessions
// recent by their last activity; past that it reads the whole. Every way tiers as the whole does.
TEST_F(StoreActivity, ChosenSessionsAreTieredAsTheWholeActivityTiersThem) {
    const double day = 24 * 3600;
    // Adds a session from times given in days. The last activity is set apart from the prompts, so
    // the two can disagree, as they do for the stale session.
    const auto add = [&](const std::string& id, std::vector<double> promptDays, double lastActivity,
                         std::optional<std::string> thread = std::nullopt) {
        auto session = discovered(id, lastActivity * day);
        session.conversationID = std::move(thread);
        std::vector<UserQuery> queries;
        for (const double when : promptDays) queries.push_back(prompt(std::ssize(queries), "p", at(when * day)));
        // A session given no prompt days still gets one prompt without a time. Without any prompt
        // it would not be listed at all, and the case of a listed session with no known prompt
        // time would be lost.
        if (queries.empty()) queries.push_back(prompt(0, "untimed"));
        prompts(session, queries);
    };
    add("today", {0}, 0);
    add("d1", {-1}, -1);
    add("d2", {-2}, -2);
    add("untimed", {}, -1.5);
    add("stale", {-40}, -0.5);  // used lately, last prompted long ago
    add("d5", {-5}, -5);
    // It differs from d5 by its earlier prompt alone. Both were last prompted five days ago, but
    // the pause between -9 and -5 makes this one a return, and the expected set below holds it and
    // not d5.
    add("back", {-9, -5}, -5);
    add("t-old", {-30}, -30, "t");  // its thread was prompted yesterday
    add("t-new", {-1}, -1, "t");
    for (int old = 20; old <= 26; ++old) add("old" + std::to_string(old), {-double(old)}, -old);
    // The counterpart to the returned session above: it has a pause too, but its last prompt is 26
    // days old, so the return no longer makes it recent.
    add("gone-back", {-30, -26}, -26);
    // It has the same times as old26, so the pin alone accounts for their different tiers.
    add("pinned-old", {-26}, -26);
    store.setPinned(true, claudeKey("pinned-old"));
    auto hidden = discovered("hidden", 0);
    hidden.origin = SessionOrigin::automated;
    prompts(hidden, {prompt(0, "h", at(0))});

    std::vector<SessionSummary> sessions = store.sessions({});
    // The other segment is fetched by its key, so that both segments of the thread are judged.
    // Results are keyed by session, so a session present twice would do no harm.
    sessions.push_back(*store.session(claudeKey("t-old")));
    std::vector<TierActivity::Judged> judged;
    for (const SessionSummary& summary : sessions) {
        // Pinned sessions are not handed to the read but are still tiered below, so their tier
        // must come out the same without their thread's activity.
        if (!summary.isPinned) judged.push_back({summary.activityThread(), summary.lastActivityAt});
    }
    const ListActivity whole = store.listActivity();
    const auto tiers = [&](const ListActivity& activity, const DayCalendar& calendar) {
        const WorkingDays days(activity.promptTimes, calendar);
        std::map<std::string, ListTier> result;
        for (const SessionSummary& summary : sessions) {
            const auto found = activity.threads.find(summary.activityThread());
            // A thread absent from the activity becomes no value. A partial read may therefore
            // leave a thread out only where the rule gives the same tier without it.
            const auto thread = found == activity.threads.end() ? std::nullopt : std::optional(found->second);
            result[summary.key.rawValue()] = ListTierRule::tier(summary, thread, days, false, calendar);
        }
        return result;
    };
    const DayCalendar utc = DayCalendar::fixedOffset(std::chrono::seconds(0));
    std::set<std::string> recent;
    for (const auto& [session, tier] : tiers(whole, utc)) {
        if (tier == ListTier::recent) recent.insert(session);
    }
    std::set<std::string> expected;
    for (const char* id : {"today", "d1", "d2", "untimed", "back", "t-old", "t-new", "pinned-old"}) {
        expected.insert(claudeKey(id).rawValue());
    }
    // This pins down the reference itself. Without it the comparisons below could agree on a
    // tiering that puts all sessions in one tier.
    ASSERT_EQ(recent, expected);

    for (const auto offset : {std::chrono::hours(0), std::chrono::hours(14), std::chrono::hours(-11)}) {
        const DayCalendar calendar = DayCalendar::fixedOffset(offset);
        const auto wholeTiers = tiers(whole, calendar);
        // The unpinned sessions added above make sixteen threads, the two segments of t counting
        // as one. A limit of 100 can name them all; 11 and 3 cannot, which forces the other ways
        // of reading.
        for (const std::size_t limit : {std::size_t{100}, std::size_t{11}, std::size_t{3}}) {
            EXPECT_EQ(tiers(TierActivity::read(store, judged, calendar, limit), calendar), wholeTiers)
                << offset.count() << " h, " << limit;
        }
    }
    const ListActivity lately = TierActivity::read(store, judged, utc, 11);
    EXPECT_LT(lately.threads.size(), whole.threads.size()) << "the threads prompted long ago are left unread";
    // Its last activity is half a day ago but its last prompt forty days ago. Left unread it would
    // look like the untimed session, which is recent by its last activity, and would be tiered
    // wrongly.
    EXPECT_TRUE(lately.threads.contains(ActivityThread::session(claudeKey("stale")))) << "its old prompt folds it";

    // The bound lies between d1 at -1 and d2 at -2. Thread t gets in through its newer segment,
    // and the automated session prompted at 0 stays out.
    const std::vector<ActivityThread> prompted = store.threadsPromptedSince(at(-1.5 * day), 100);
    EXPECT_EQ(std::unordered_set<ActivityThread>(prompted.begin(), prompted.end()),
              (std::unordered_set<ActivityThread>{ActivityThread::session(claudeKey("today")), ActivityThread::session(claudeKey("d1")),
                                        ActivityThread::conversation(std::nullopt, "t")}));
    // The set above would hide a thread returned twice, so the size of the list is checked as
    // well.
    EXPECT_EQ(prompted.size(), 3u) << "each thread once";
    EXPECT_EQ(store.threadsPromptedSince(at(-1.5 * day), 2).size(), 2u);
}

// A thread's last prompt is the newest timed prompt of its listed segments, by time and not by
// order, and it is read from the prompts' session and time index: no prompt's row is fetched.
TEST_F(StoreActivity, LastPromptsAreTheNewestTimedListedPromptReadFromTheIndexAlone) {
    const double hour = 3600;
    auto first = discovered("first", 0);
    first.conversationID = "t";
    auto second = discovered("second", 0);
    second.conversationID = "t";
    auto hidden = discovered("hidden", 0);
    hidden.conversationID = "t";
    hidden.origin = SessionOrigin::automated;
    // The newest prompt of the thread is here, in the segment whose other prompt is the oldest of
    // all, so the answer cannot be taken from the first prompt or from the later-written segment.
    prompts(first, {prompt(0, "a", at(-40 * hour)), prompt(1, "b", at(-2 * hour))});
    prompts(second, {prompt(0, "c", at(-30 * hour)), prompt(1, "untimed")});
    prompts(hidden, {prompt(0, "h", at(hour))});
    const MachineID box = machineID("box");
    auto far = discovered("far", 0, box);
    far.conversationID = "t";
    DiscoveryBatch onBox;  // a machine's prompts come from its own sources
    onBox.sessions = {far};
    onBox.chunks = {testing::chunk(QuerySource{"box/claude:transcript:far", ProviderID::claude,
                                               QuerySource::Kind::transcript, "/t"},
                                   {{far.key, {prompt(0, "f", at(-hour))}}}, QueryChunk::Mode::replaceAll)};
    store.apply(onBox, ProviderInstance{box, ProviderID::claude}, {}, std::nullopt);
    // Time and sequence run against each other: prompt 1 is two hours older than prompt 0. Reading
    // the highest sequence number would give -5 hours, where -3 is right.
    prompts(discovered("solo", 0), {prompt(0, "later", at(-3 * hour)), prompt(1, "earlier", at(-5 * hour))});
    prompts(discovered("untimed", 0), {prompt(0, "u")});

    const std::vector<ActivityThread> asked{ActivityThread::conversation(std::nullopt, "t"),
                                            ActivityThread::conversation(box, "t"),
                                            ActivityThread::session(claudeKey("solo")),
                                            ActivityThread::session(claudeKey("solo")),
                                            ActivityThread::session(claudeKey("first")),
                                            ActivityThread::session(claudeKey("untimed")),
                                            ActivityThread::session(claudeKey("never"))};
    // Seven requests give three entries: the repeated one appears once, and the segment, the
    // untimed session and the unknown one have none.
    EXPECT_EQ(store.lastPrompts(asked), (std::unordered_map<ActivityThread, Date>{
                                            {asked[0], at(-2 * hour)}, {asked[1], at(-hour)}, {asked[2], at(-3 * hour)}}));
    EXPECT_TRUE(store.lastPrompts({}).empty());

    // The plan is taken from the statement the store itself builds, with the same mix of
    // conversations and single sessions, so both of its branches are present.
    const std::string plan = queryPlan(SQLiteSessionStore::lastPromptsStatement(asked));
    std::size_t covered = 0;
    // SQLite says COVERING when a search is answered from the index alone. Each hit is counted by
    // searching on from one character past the last, so one covered branch cannot stand in for
    // both.
    for (auto found = plan.find("USING COVERING INDEX session_queries_on_session_time"); found != std::string::npos;
         found = plan.find("USING COVERING INDEX session_queries_on_session_time", found + 1)) {
        ++covered;
    }
    EXPECT_EQ(covered, 2u) << "the conversations' and the single sessions' search\n" << plan;
    EXPECT_EQ(plan.find("session_queries_on_session_seq"), std::string::npos) << plan;
}

// An empty store must equal the shared empty value in full, not merely have no threads.
TEST_F(StoreActivity, NoPromptsGiveNoActivity) {
    EXPECT_EQ(store.listActivity(), ListActivity::empty());
}

// After every kind of write the activity depends on, the activity brought up to date from the
// sessions the writes changed is the one a pass over every prompt gives, and so is a first read
// of another store.
TEST_F(StoreActivity, ActivityKeptBetweenReadsIsTheWholeRecomputation) {
    const double hour = 3600;
    const MachineID box = machineID("box");
    const ProviderInstance onBox{box, ProviderID::claude};
    const auto segment = [](const std::string& id, const std::string& conversation,
                            const std::optional<MachineID>& machine = std::nullopt) {
        auto session = discovered(id, 0, machine);
        session.conversationID = conversation;
        return session;
    };
    const auto append = [&](const DiscoveredSession& session, std::vector<UserQuery> queries) {
        DiscoveryBatch batch;
        batch.sessions = {session};
        batch.chunks = {testing::chunk(testing::transcriptSource(session.id), {{session.key, std::move(queries)}})};
        store.apply(batch, localClaude, {}, std::nullopt);
    };
    std::vector<UserQuery> busy;  // more quarter hours than the activity keeps
    // 2100 quarter hours exceed the 2000 that are kept, so the oldest are cut off. That matters
    // when these prompts are later replaced: older times of other sessions then have to come back.
    for (int quarter = 0; quarter < 2100; ++quarter) busy.push_back(prompt(quarter, "q", at(-quarter * 900.0)));

    // The changes run in this order on one store, and later ones build on the state left by
    // earlier ones, so an entry cannot be moved or removed without looking at those after it.
    const std::vector<std::pair<std::string, std::function<void()>>> changes{
        {"new sessions",
         [&] {
             prompts(discovered("solo"), {prompt(0, "a", at(0)), prompt(1, "b", at(hour))});
             prompts(segment("first", "t"), {prompt(0, "c", at(-10 * hour))});
             prompts(segment("second", "t"), {prompt(0, "d", at(-5 * hour)), prompt(1, "untimed")});
             const auto far = segment("far", "t", box);
             DiscoveryBatch batch;  // a machine's prompts come from its own sources
             batch.sessions = {far};
             batch.chunks = {testing::chunk(QuerySource{"box/claude:transcript:far", ProviderID::claude,
                                                        QuerySource::Kind::transcript, "/t"},
                                            {{far.key, {prompt(0, "e", at(-20 * hour))}}}, QueryChunk::Mode::replaceAll)};
             store.apply(batch, onBox, {}, std::nullopt);
             auto automated = discovered("automated");
             automated.origin = SessionOrigin::automated;
             prompts(automated, {prompt(0, "f", at(50 * hour))});
             auto missing = discovered("missing");
             missing.availability = SessionAvailability::folderMissing;
             prompts(missing, {prompt(0, "g", at(-30 * hour)), prompt(1, "h", at(-20 * hour))});
             prompts(discovered("busy"), busy);
         }},
        {"appended prompts after a pause", [&] { append(discovered("solo"), {prompt(2, "i", at(6 * hour))}); }},
        {"replaced prompts without the pause",
         [&] { prompts(discovered("solo"), {prompt(0, "j", at(2 * hour)), prompt(1, "k", at(3 * hour))}); }},
        {"a segment that closes its thread's pause",
         [&] { prompts(segment("third", "t"), {prompt(0, "l", at(-7.5 * hour))}); }},
        {"fewer quarter hours than kept", [&] { prompts(discovered("busy"), {prompt(0, "m", at(-hour))}); }},
        {"archived", [&] { store.setArchived(true, claudeKey("second")); }},
        {"a folder chosen for a missing one",
         [&] { store.setProjectOverride(std::filesystem::path("/elsewhere"), claudeKey("missing")); }},
        {"a listed segment found automated",
         [&] {
             // The same session and prompt as in the earlier change, with the origin alone
             // altered, so nothing about the prompts themselves hints that the thread must be
             // worked out again.
             auto automated = segment("third", "t");
             automated.origin = SessionOrigin::automated;
             prompts(automated, {prompt(0, "l", at(-7.5 * hour))});
         }},
        {"a session that joins a thread", [&] { prompts(segment("solo", "t"), {prompt(0, "n", at(-hour))}); }},
        {"transcripts deleted", [&] { store.markTranscriptsDeleted({claudeKey("first")}); }},
        {"deleted sessions", [&] { store.forgetDerivedRows(box); }},
        {"the folder chosen taken back", [&] { store.setProjectOverride(std::nullopt, claudeKey("missing")); }},
        {"derived tables rebuilt",
         [&] {
             // The session written straight after the rebuild checks that activity kept from
             // before it is not mixed with the new rows.
             store.rebuildDerivedData();
             prompts(discovered("again"), {prompt(0, "o", at(0))});
         }},
    };
    // This read comes before the first change, so that even that change is an update of activity
    // already held and not a first read.
    ASSERT_EQ(store.listActivity(), ListActivity::empty());
    for (const auto& [change, apply] : changes) {
        apply();
        // The reference reads the database directly and does not pass through the store, so it
        // cannot share what the store has kept.
        const ListActivity whole = read([](DatabaseConnection& db) { return testing::recomputedListActivity(db); });
        EXPECT_EQ(store.listActivity(), whole) << change;
        // A second store on the same database has kept nothing in memory. Reading it after each
        // change separates an error in updating from one in the first read.
        EXPECT_EQ(SQLiteSessionStore(database, clock).listActivity(), whole) << change << ", read first";
        if (change == "new sessions") {
            EXPECT_EQ(whole.promptTimes.size(), 2000u);
            EXPECT_EQ(whole.threads.size(), 4u) << "solo, t, t on the box and busy: the others are not listed";
        }
    }
}

// The read after the store wrote sessions' prompts whole (a first indexing writes every one) takes
// their times from the writes: it reads no prompt, and gives what a pass over every prompt gives.
// The times fall at odd milliseconds, exactly four hours apart and before 1970, where julian days
// or quarter hours made otherwise than SQLite makes them would differ. Prompts added to a
// session of an earlier commit, and a write that did not commit, are read from the prompts.
TEST_F(StoreActivity, ActivityAfterPromptsWrittenWholeReadsNoPrompt) {
    const double hour = 3600;
    // The counter is cumulative over the store's life, so the later expectation of 3 also says
    // that nothing was read in between.
    const auto promptRowsRead = [&] { return store.listActivityCache().promptRowsRead(); };
    const auto whole = [&] { return read([](DatabaseConnection& db) { return testing::recomputedListActivity(db); }); };
    // Chunks for the same session share one source, so their offsets rise with each write: the
    // appended session goes through 100, 200 and 300.
    const auto chunkOf = [](const DiscoveredSession& session, std::vector<UserQuery> queries, QueryChunk::Mode mode,
                            std::uint64_t offset = 100) {
        return testing::chunk(testing::transcriptSource(session.id), {{session.key, std::move(queries)}}, mode, offset);
    };
    const auto replaced = discovered("replaced");
    const auto appended = discovered("appended");
    const auto early = discovered("early");
    // Three days before 1970 plus 7 min 30.123 s, that is 00:07:30.123 UTC. The count of
    // milliseconds is negative, so rounding toward zero would give 00:15, where rounding down
    // gives 00:00.
    const Date beforeEpoch{std::chrono::milliseconds(-86400000LL * 3 + 450123)};
    DiscoveryBatch batch;
    batch.sessions = {replaced, appended, early};
    batch.chunks = {
        chunkOf(replaced, {prompt(0, "a", at(0.123)), prompt(1, "b", at(4 * hour + 0.123)), prompt(2, "untimed")},
                QueryChunk::Mode::replaceAll),
        // A new session's first prompts, and more in the same transaction.
        chunkOf(appended, {prompt(0, "c", at(-7 * hour + 0.999))}, QueryChunk::Mode::append),
        chunkOf(appended, {prompt(1, "d", at(-3 * hour + 0.999))}, QueryChunk::Mode::append, 200),
        chunkOf(early, {prompt(0, "e", beforeEpoch), prompt(1, "f", beforeEpoch + std::chrono::hours(4))},
                QueryChunk::Mode::replaceAll),
    };
    // Pairs exactly four hours apart from 1954 to 2016: the float gaps fall on both sides.
    constexpr int pairs = 200;
    for (int pair = 0; pair < pairs; ++pair) {
        // The step is about 84.5 days and 7 milliseconds, so both the time of day and the
        // millisecond part change from pair to pair, and the four-hour comparison is tried on many
        // different fractions.
        const Date first{std::chrono::milliseconds(-500'000'000'000LL + pair * 7'300'000'007LL)};
        batch.sessions.push_back(discovered("exact-" + std::to_string(pair)));
        batch.chunks.push_back(chunkOf(batch.sessions.back(),
                                       {prompt(0, "p", first), prompt(1, "q", first + std::chrono::hours(4))},
                                       QueryChunk::Mode::replaceAll));
    }
    store.apply(batch, localClaude, {}, std::nullopt);
    const ListActivity afterFirst = whole();
    // Three named sessions and one thread for each pair. The check keeps the comparison below from
    // passing on two equally incomplete answers.
    ASSERT_EQ(afterFirst.threads.size(), 3u + pairs);
    EXPECT_EQ(store.listActivity(), afterFirst);
    EXPECT_EQ(promptRowsRead(), 0u);

    DiscoveryBatch more;
    more.sessions = {appended};
    more.chunks = {chunkOf(appended, {prompt(2, "g", at(2 * hour))}, QueryChunk::Mode::append, 300)};
    store.apply(more, localClaude, {}, std::nullopt);
    EXPECT_EQ(store.listActivity(), whole());
    // The write itself carries one new prompt, but the session's pause and last prompt depend on
    // the two committed before, so all three of its prompts are read. The other 202 sessions cost
    // nothing.
    EXPECT_EQ(promptRowsRead(), 3u) << "the appended session's prompts";

    // A write whose commit fails tells nothing: the session, named by the next commit, keeps the
    // prompts it has. (A deferred reference is checked at the commit, after every write.)
    execute("CREATE TABLE dangling (session INTEGER REFERENCES sessions(id) DEFERRABLE INITIALLY DEFERRED)");
    // No session has the id -1, so the inserted reference cannot be met and the commit fails. The
    // trigger hangs on the provider state, which is written when a cursor is given; the earlier
    // writes passed none and would not set it off.
    execute("CREATE TRIGGER refuse_commit AFTER INSERT ON provider_state BEGIN INSERT INTO dangling VALUES (-1); END");
    EXPECT_EQ(store.listActivity(), whole());
    DiscoveryBatch refused;
    refused.sessions = {replaced};
    refused.chunks = {chunkOf(replaced, {prompt(0, "h", at(30 * hour))}, QueryChunk::Mode::replaceAll, 400)};
    // The empty cursor is what fires the trigger. By the time of the failure the batch's prompts
    // have been written inside the transaction, so their times were there to be remembered.
    EXPECT_ANY_THROW(store.apply(refused, localClaude, {}, IndexCursor{}));
    // Pinning does not touch prompts, but it commits a change to the same session, so the next
    // read has to work that session out again.
    store.setPinned(true, replaced.key);
    EXPECT_EQ(store.listActivity(), whole());
    // Had the refused write's times been kept, the last prompt would be at 30 hours. The value
    // expected is the second prompt of the very first batch.
    EXPECT_EQ(store.listActivity().threads.at(ActivityThread::session(replaced.key)).lastPrompt, at(4 * hour + 0.123));
}

// Covers the saved machine rows and the data derived from machines, which are stored apart:
// forgetting the derived rows and removing the machine are separate calls.
class StoreMachines : public testing::StoreTest {
protected:
    // The id is computed from the identity text, so two calls with one identity describe the same
    // machine. Only the identity and the time added vary between the machines built here.
    static Machine machine(const std::string& identity, double addedAt) {
        return Machine{MachineID::fromIdentity(identity), identity, "Box", "ana@box", "desktopcomputer", true, {}, at(addedAt)};
    }
};

TEST_F(StoreMachines, SavedMachinesReadBackOldestFirstAndKeepTheirIdentityAndPlace) {
    auto first = machine("linux:one", 10);
    auto second = machine("linux:two", 10);
    auto older = machine("linux:three", 5);
    for (const auto& each : {first, second, older}) store.saveMachine(each);
    auto ids = [&] {
        std::vector<std::string> texts;
        for (const auto& each : store.machines()) texts.push_back(each.id.rawValue());
        return texts;
    };
    // Two machines were added at the same instant, and the order is then by id. Ids are derived
    // from identities, so their order is sorted out here instead of being assumed from the order
    // of saving.
    std::vector<std::string> sameInstant{first.id.rawValue(), second.id.rawValue()};
    std::sort(sameInstant.begin(), sameInstant.end());
    EXPECT_EQ(ids(), (std::vector<std::string>{older.id.rawValue(), sameInstant[0], sameInstant[1]}));

    // The copy keeps the id, which makes the save an update. Every other field is changed, so a
    // column forgotten in the update shows in the comparison below.
    auto edited = first;
    edited.name = "Renamed";
    edited.destination = "bo@box";
    edited.icon = "server";
    edited.autoConnect = false;
    edited.executables = {{ProviderID::claude, "/opt/claude"}};
    edited.addedAt = at(999);
    edited.identity = "ignored on update";
    store.saveMachine(edited);
    const auto machines = store.machines();
    const auto found = std::find_if(machines.begin(), machines.end(), [&](const Machine& each) { return each.id == first.id; });
    ASSERT_NE(found, machines.end());
    // Identity and time added are fixed at the first save. The latter also keeps the machine's
    // place: with 999 stored, it would move to the end of the list.
    auto expected = edited;
    expected.identity = first.identity;
    expected.addedAt = first.addedAt;
    EXPECT_EQ(*found, expected);

    store.removeMachine(first.id);
    EXPECT_EQ(store.machines().size(), 2u);
}

TEST_F(StoreMachines, RowsThatAreNoValidMachineAreSkippedAndExecutablesReadTolerantly) {
    const auto good = machine("linux:good", 1);
    store.saveMachine(good);
    EXPECT_EQ(text("SELECT executables FROM machines"), std::nullopt);  // none stored as NULL
    execute("UPDATE machines SET executables = '{\"claude\":\"/c\",\"other\":\"/o\"}'");
    // This row satisfies the table but is not a valid machine. Reading must pass over it and still
    // return the good one, so a bad row costs that machine alone.
    execute("INSERT INTO machines VALUES ('0000000000000000', 'linux:mismatch', 'n', 'd', 'i', 1, NULL, 2)");
    const auto machines = store.machines();
    ASSERT_EQ(machines.size(), 1u);
    // The entry for an unknown provider is dropped while the known one beside it is kept.
    EXPECT_EQ(machines[0].executables, (std::map<ProviderID, std::string>{{ProviderID::claude, "/c"}}));
    // Text that does not parse gives an empty map, and the machine is still listed.
    execute("UPDATE machines SET executables = 'not json'");
    EXPECT_TRUE(store.machines()[0].executables.empty());
}

TEST_F(StoreMachines, ForgettingAMachineRemovesExactlyItsDerivedRows) {
    const auto box = machineID("ab");
    const auto other = machineID("xab");  // its texts end like box's would under a looser match
    // Gives a machine one row or more of each derived kind: session, project, source, provider
    // state and a parked prompt. The two machines get the same session id and project path, so
    // only the machine tells their rows apart.
    const auto addOn = [&](const MachineID& id) {
        const ProviderInstance instance{id, ProviderID::claude};
        DiscoveryBatch batch;
        batch.sessions = {discovered("s", 0, id)};
        ProjectRef project;
        project.path = "/work/s";
        QuerySource source{id.rawValue() + "/claude:history", ProviderID::claude, QuerySource::Kind::sharedHistory, "/h"};
        batch.chunks = {testing::chunk(source, {{claudeKey("s", id), {prompt(0, "q")}},
                                               {claudeKey("waiting", id), {prompt(0, "parked")}}})};
        store.apply(batch, instance, {{"/work/s", project}}, IndexCursor{});
    };
    addOn(box);
    addOn(other);
    addListed({discovered("here")});
    // The key ends like box's but in capitals. SQLite's LIKE ignores case for ASCII letters, so a
    // suffix match made that way would delete this row too.
    execute("INSERT INTO deferred_queries (source_key, source_kind, session_key, mode, seq, text, text_folded, deferred_at) "
            "VALUES ('claude:history', 'sharedHistory', 'claude:upper@AB', 'append', 0, 't', 't', '2024-01-01 00:00:00.000')");
    store.saveMachine(machine("linux:ab", 1));
    EXPECT_EQ(store.listedSessionCount(box), 1);

    store.forgetDerivedRows(box);
    EXPECT_EQ(store.listedSessionCount(box), 0);
    EXPECT_EQ(store.listedSessionCount(other), 1);
    // The sessions left are the other machine's and the local one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE machine = 'xab'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM provider_state"), 1);
    EXPECT_EQ(text("SELECT group_concat(source_key) FROM (SELECT source_key FROM ingest_sources ORDER BY source_key)"),
              "claude:transcript:here,xab/claude:history");
    // The other machine's parked prompt and the row with the capital letters stay; only box's own
    // is gone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM deferred_queries"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM meta_fts"), 2);
    EXPECT_EQ(store.machines().size(), 1u);  // the machine's own row stays
}

TEST_F(StoreMachines, ListedSessionCountFollowsTheListingVisibilityRule) {
    const auto box = machineID("m1");
    const ProviderInstance instance{box, ProviderID::claude};
    auto automated = discovered("automated", 0, box);
    automated.origin = SessionOrigin::automated;
    auto deleted = discovered("deleted", 0, box);
    deleted.availability = SessionAvailability::transcriptDeleted;
    DiscoveryBatch batch;
    // Four sessions, of which one counts. The automated and the deleted one do have prompts, so
    // each is left out for a single reason, and the last fails for want of a prompt alone.
    batch.sessions = {discovered("listed", 0, box), automated, deleted, discovered("promptless", 0, box)};
    for (const auto& id : {"listed", "automated", "deleted"}) {
        batch.chunks.push_back(testing::chunk(QuerySource{"m1/t:" + std::string(id), ProviderID::claude,
                                                          QuerySource::Kind::transcript, "/t"},
                                              {{claudeKey(id, box), {prompt(0, "q")}}}));
    }
    store.apply(batch, instance, {}, std::nullopt);
    EXPECT_EQ(store.listedSessionCount(box), 1);
    // A machine without any rows counts as zero and is not an error.
    EXPECT_EQ(store.listedSessionCount(machineID("m2")), 0);
}

}  // namespace
}  // namespace kestrow
