/*
 * Checks the rules by which SessionRunner names and files a requested session, picks the record
 * that holds a summary, recognises a stopped process and ends a wait. Some tests call static
 * functions on plain values. The record tests fill a fresh runner through record, noteWriting and
 * recordEnd, then read the result back through heldKey and runningKey. Start dates there are small
 * offsets from Date{}, since their order is what counts. The wait test gives the runner a manual
 * clock, so its waits move on when the test advances it.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/SessionKeys.h"

#include <QTest>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// Draws a new random ExecutionID on each call, so two records with the same start date are still
// different executions. The wait test relies on this to tell a record's execution from a later
// one.
Execution startedExecution(Date startedAt = Date{}) {
    return Execution{ExecutionID::random(), ProviderID::claude, "/work/", startedAt, false, std::nullopt, std::nullopt,
                     ExecutionHost{ExecutionHost::Tmux{"s", "p"}}};
}

using testing::key;

// Dereferences the parsed result at once, so the text must be one that fromRawValue accepts. It
// equals the machine carried by keys that end in "@box".
MachineID box() { return *MachineID::fromRawValue("box"); }

// A new session takes its name from the provider and its project from the requested folder and
// machine. A resumed one keeps what its summary already says, and the request's folder counts only
// where the summary has no project.
TEST(SessionRunnerRequests, NameAndProjectOfTheSessionARequestStarts) {
    using Request = SessionRunner::Request;
    const Request codex{Request::New{"/w/a/", ProviderInstance{std::nullopt, ProviderID::codex}}};
    const Request claude{Request::New{"/srv/x/", ProviderInstance{box(), ProviderID::claude}}};
    EXPECT_EQ(SessionRunner::name(codex), "New Codex session");
    EXPECT_EQ(SessionRunner::name(claude), "New Claude Code session");
    // The machine is part of the project key, so the expected value needs box() as well as the
    // path.
    EXPECT_EQ(SessionRunner::project(claude), SessionRunner::projectKey("/srv/x/", box()));

    SessionSummary filed{key("claude:s")};
    filed.displayName = "Fixing the parser";
    filed.project = ProjectRef{.path = "/w/own/"};
    const Request elsewhere{Request::Resume{filed, std::filesystem::path("/w/other/")}};
    EXPECT_EQ(SessionRunner::name(elsewhere), "Fixing the parser");
    EXPECT_EQ(SessionRunner::project(elsewhere), SessionRunner::projectKey("/w/own/", std::nullopt))
        << "resumed in another folder, still filed under its own project";

    // With no project in the summary, the two halves of the project key come from different
    // places: the folder "/srv/y/" from the request, the machine "box" from the session's own key.
    SessionSummary unfiled{key("claude:t@box")};
    EXPECT_EQ(SessionRunner::project(Request{Request::Resume{unfiled, std::filesystem::path("/srv/y/")}}),
              SessionRunner::projectKey("/srv/y/", box()));
    // With neither a project nor a folder there is no project at all, rather than one with an
    // empty path.
    EXPECT_EQ(SessionRunner::project(Request{Request::Resume{unfiled, std::nullopt}}), std::nullopt);
}

// In {c, a, b} the start at 5 s of a beats the 1 s of c, and b, also at 5 s, does not displace a.
// In {b, a} the same tie goes to b, so a search must replace its candidate on a strictly later
// start.
TEST(SessionRunnerRecords, NewestIsTheLatestStartAndTheFirstOfEqualOnes) {
    const SessionRunner::Running a{key("claude:a"), startedExecution(Date{} + 5s)};
    const SessionRunner::Running b{key("claude:b"), startedExecution(Date{} + 5s)};
    const SessionRunner::Running c{key("claude:c"), startedExecution(Date{} + 1s)};
    EXPECT_EQ(SessionRunner::newest({c, a, b}), key("claude:a"));
    EXPECT_EQ(SessionRunner::newest({b, a}), key("claude:b"));
    EXPECT_EQ(SessionRunner::newest({}), std::nullopt);
}

// After its agent ends, a conversation's summary is still held by the record that wrote it, even
// when that record was launched under another key before the agent named its session.
TEST(SessionRunnerRecords, AnEndedRecordStillBelongsToTheConversationItWroteOrMatches) {
    using Running = SessionRunner::Running;
    // Names the same provider, machine and session as the key "claude:s" of the summary below.
    // This is what ties a record to that summary when the record's own key says something else.
    const LiveConversation writesS{ProviderInstance{std::nullopt, ProviderID::claude}, std::string("s")};
    // Builds one record per table entry: startedAfter is its start in seconds, ended gives it exit
    // code 0, writes makes it a writer of "s", and conversation sets the conversation id on the
    // record itself.
    const auto record = [&](const std::string& at, int startedAfter, bool ended, bool writes,
                            std::optional<std::string> conversation = std::nullopt) {
        Execution execution = startedExecution(Date{} + std::chrono::seconds(startedAfter));
        if (ended) execution = execution.ended(ExitStatus::exited(0));
        Running made{key(at), execution};
        if (writes) made.writing = {writesS};
        made.conversationID = std::move(conversation);
        return made;
    };
    // Nothing in these random launch keys points to "claude:s", so a match under them has to come
    // from what the record writes or from its conversation id.
    const std::string launchA = "launch:" + ExecutionID::random().text();
    const std::string launchB = "launch:" + ExecutionID::random().text();
    struct Case {
        const char* name;
        std::vector<Running> records;
        std::optional<std::string> held;
    };
    // Several cases set the start times against the expected winner, to show that rank comes
    // before age. A live writer started at 0 beats an ended one started at 1, the session's own
    // record at 0 beats another writer at 5, and a writer at 1 beats a same-thread record at 9.
    const std::vector<Case> cases{
        {"an ended writer under a launch key", {record(launchA, 1, true, true)}, launchA},
        {"the newer of two ended writers", {record(launchA, 5, true, true), record(launchB, 1, true, true)}, launchA},
        {"a writer before a newer record of the same thread",
         {record(launchA, 1, true, true), record(launchB, 9, true, false, "thread")}, launchA},
        {"an ended record of the same thread", {record(launchA, 1, true, false, "thread")}, launchA},
        {"the same conversation id on another machine is another thread",
         {record("launch:" + ExecutionID::random().text() + "@box", 1, true, false, "thread")}, std::nullopt},
        {"a live writer before an ended one", {record(launchA, 1, true, true), record(launchB, 0, false, true)}, launchB},
        {"its own ended record before another's", {record("claude:s", 0, true, false), record(launchA, 5, true, true)}, "claude:s"},
        {"an ended record of another conversation", {record(launchA, 1, true, false, "other")}, std::nullopt},
    };
    // The summary can be matched in three ways: by its key, by a record writing session "s", and
    // by the conversation id "thread". The last one also needs the machine to agree, as the "@box"
    // case shows.
    SessionSummary summary{key("claude:s")};
    summary.provider = ProviderID::claude;
    summary.conversationID = "thread";
    for (const auto& c : cases) {
        auto runner = std::make_shared<SessionRunner>();
        for (const auto& each : c.records) runner->record(each);
        const auto expected = c.held ? std::optional(key(*c.held)) : std::nullopt;
        EXPECT_EQ(runner->heldKey(summary), expected) << c.name;
        // runningKey passes over ended records. The live record in this table is a writer of the
        // session, so a live record in a case is enough to expect a key.
        const bool live = std::ranges::any_of(c.records, [](const Running& each) { return !each.hasEnded(); });
        EXPECT_EQ(runner->runningKey(summary).has_value(), live) << c.name;
    }
}

// The records are looked up by what ties them to a row, and every change of the records
// is seen by the next lookup: writing begun, a newer writer, an end, a conversation matched by
// its id, the records replaced.
TEST(SessionRunnerRecords, ALookupFollowsEveryChangeOfTheRecords) {
    using Running = SessionRunner::Running;
    const ProviderInstance claude{std::nullopt, ProviderID::claude};
    const LiveConversation writesS{claude, std::string("s")};
    // Its session id "other" differs from the summary's "s", so the conversation id "thread" is
    // the one thing that can match.
    const LiveConversation sameThread{claude, std::string("other"), std::string("thread")};
    SessionSummary summary{key("claude:s")};
    summary.provider = ProviderID::claude;
    summary.conversationID = "thread";
    const std::string launchA = "launch:" + ExecutionID::random().text();
    const std::string launchB = "launch:" + ExecutionID::random().text();
    const std::string launchC = "launch:" + ExecutionID::random().text();
    const std::string launchD = "launch:" + ExecutionID::random().text();
    auto runner = std::make_shared<SessionRunner>();
    const auto held = [&] { return runner->heldKey(summary); };

    runner->record(Running{key(launchA), startedExecution(Date{} + 1s)});
    EXPECT_EQ(held(), std::nullopt) << "a record that writes nothing yet";
    runner->noteWriting(key(launchA), {writesS});
    EXPECT_EQ(held(), key(launchA)) << "once it writes the session";
    Running newer{key(launchB), startedExecution(Date{} + 5s)};
    newer.writing = {writesS};
    runner->record(newer);
    EXPECT_EQ(held(), key(launchB)) << "the newer writer";
    runner->recordEnd(key(launchB), ExitStatus::exited(0));
    EXPECT_EQ(runner->runningKey(summary), key(launchA)) << "the live writer once the newer one ended";
    // An empty list takes back what was noted before: noteWriting replaces a record's
    // conversations and does not add to them.
    runner->noteWriting(key(launchA), {});
    EXPECT_EQ(runner->runningKey(summary), std::nullopt) << "no live record writes it any more";
    runner->record(Running{key(launchC), startedExecution(Date{} + 9s)});
    runner->noteWriting(key(launchC), {sameThread});
    EXPECT_EQ(runner->runningKey(summary), key(launchC)) << "a conversation of the same id";
    // Started at 12 s against 9 s for launchC, and carries the conversation id on the record
    // instead of in its writing list. The later start wins although launchC is still live.
    Running resumed{key(launchD), startedExecution(Date{} + 12s)};
    resumed.conversationID = "thread";
    runner->record(resumed);
    EXPECT_EQ(runner->runningKey(summary), key(launchD)) << "a newer record of the same thread, writing nothing";
    // Sets the records directly, without record or recordEnd. Anything kept for faster lookups
    // must therefore follow the records themselves, or it would still answer launchD here.
    runner->running.set({});
    EXPECT_EQ(held(), std::nullopt) << "the records replaced";
}

// Pids are reused by the system, so pid and machine must agree and the start must too. Ticks
// decide when both sides have them: 7001 against 7000 fails even with dates 100 ms apart.
// Otherwise the dates may differ by up to 2 s, in either direction, and with no start to compare
// the answer is no.
TEST(SessionRunnerTakeover, AFoundProcessIsTheStoppedOneOnlyWithTheSameStart) {
    const Date started = Date{} + 1000s;
    auto found = [&](std::optional<std::string> machine, std::optional<std::uint64_t> ticks, std::optional<Date> at) {
        ExternalSession session;
        if (machine) session.instance.machine = MachineID::fromRawValue(*machine);
        session.record.pid = 42;
        session.record.processStartTicks = ticks;
        session.record.processStartedAt = at;
        return session;
    };
    using Stoppable = ExternalSessionPrompt::Action::Stoppable;
    const Stoppable local{ProcessRef::local(42), started, 7000};
    // Lacks ticks, which forces the comparison by date even when the found session has them.
    const Stoppable localNoTicks{ProcessRef::local(42), started, std::nullopt};
    struct Case {
        const char* name;
        ExternalSession session;
        Stoppable entry;
        bool same;
    };
    const std::vector<Case> cases{
        {"same ticks", found(std::nullopt, 7000, std::nullopt), local, true},
        {"other ticks, close start", found(std::nullopt, 7001, started + 100ms), local, false},
        {"ticks unknown, 2.0 s apart", found(std::nullopt, std::nullopt, started + 2s), local, true},
        {"entry without ticks, 2.1 s apart", found(std::nullopt, 7000, started - 2100ms), localNoTicks, false},
        {"no start known", found(std::nullopt, std::nullopt, std::nullopt), localNoTicks, false},
        {"another pid", [&] { auto s = found(std::nullopt, 7000, started); s.record.pid = 43; return s; }(), local, false},
        {"a machine's process of the same pid", found("box", 7000, started), local, false},
        {"the same machine", found("box", 7000, started), Stoppable{ProcessRef::remote(box(), 42), started, 7000}, true},
    };
    for (const auto& each : cases) EXPECT_EQ(SessionRunner::isStoppedProcess(each.session, each.entry), each.same) << each.name;
}

// The parameters are taken by value because the coroutine outlives the call that starts it.
// References to the caller's arguments would dangle after the first suspension, and the shared
// flag lets both sides hold the result.
QCoro::Task<> waitThenMark(std::shared_ptr<SessionRunner> runner, SessionKey key, ExecutionID id, Duration within,
                           std::shared_ptr<bool> done) {
    co_await runner->waitForEnd(std::move(key), id, within);
    *done = true;
}

TEST(SessionRunnerWaits, AWaitForAnEndReturnsOnTheEndTheNextExecutionOrTheDeadline) {
    // Declared before the runner, which keeps a pointer to it, so it is destroyed after the
    // runner.
    ManualAwaitableClock clock;
    SessionRunner::Collaborators services;
    services.clock = &clock;
    auto runner = std::make_shared<SessionRunner>(services);
    const SessionRunner::Running record{key("claude:a"), startedExecution()};
    runner->record(record);

    // The returned task is dropped: a QCoro task starts running at the call and goes on by itself.
    // A wait with nothing to wait for has thus already set its flag when this returns.
    auto waiting = [&](SessionKey k, ExecutionID id, Duration within) {
        auto done = std::make_shared<bool>(false);
        waitThenMark(runner, std::move(k), id, within, done);
        return done;
    };
    EXPECT_TRUE(*waiting(key("claude:none"), record.execution.id, 5s)) << "no record: at once";
    EXPECT_TRUE(*waiting(key("claude:a"), ExecutionID::random(), 5s)) << "moved on: at once";

    auto ended = waiting(key("claude:a"), record.execution.id, 5s);
    EXPECT_FALSE(*ended);
    clock.advance(1s);
    EXPECT_FALSE(*ended);
    // Recording the end moves no time, so the clock is advanced for a sleeping wait to look again.
    // Only 1.02 s of the 5 s have passed, which means the end finished it and not the deadline.
    runner->recordEnd(key("claude:a"), ExitStatus::exited(0));
    clock.advance(20ms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return *ended; }, 5000));

    // This execution is never ended, so the deadline alone can finish the wait: at 80 ms of 100 it
    // is still pending, at 120 ms it is over.
    const SessionRunner::Running again{key("claude:b"), startedExecution()};
    runner->record(again);
    auto late = waiting(key("claude:b"), again.execution.id, 100ms);
    clock.advance(80ms);
    EXPECT_FALSE(*late);
    clock.advance(40ms);
    EXPECT_TRUE(QTest::qWaitFor([&] { return *late; }, 5000)) << "the deadline";
    // No wait may still be sleeping on the clock when the clock goes out of scope.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clock.sleepers() == 0; }, 5000));
}

}  // namespace
}  // namespace kestrow
