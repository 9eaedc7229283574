/*
 * Drives a window's stop and restart of an agent session, first against a fake agent in tmux and
 * then, for the question's wording, against a model with a plain store. The live tests share one
 * path: start the agent, open its tab, note its execution id, act, then pump the event loop until
 * an observable shows the outcome. The id is taken before acting because a stop or restart drops
 * or replaces the record it comes from. After that the tests compare the four places that must
 * agree: tmux, the runner's record, the tabs and the launch failure.
 */
#include "tests/KestrowUI/App/LiveSessionWorld.h"

namespace kestrow::testing::appmodel {
namespace {

// Tabs come back as raw key strings, so a test compares them with rawValue() of a key and catches
// an extra or doubled tab as well as a missing one.
std::vector<std::string> tabsOf(const LiveSessionWorld& world) { return world.f.tabs(); }

// Stopping the fake agent from the window: the tmux session goes, the tab closes, the runner
// forgets the key and the notice names the session and where its conversation stays.
TEST(AppModelStop, AStopEndsTheProcessClosesItsTabsAndShowsTheNotice) {
    LiveSessionWorld world;
    const SessionSummary session = world.startAgent();
    // Stored under the key of the running session, which gives the notice something to resume. The
    // returned summary is what the notice has to point at.
    const SessionSummary stored = world.storeConversation(session.key);
    world.model->windowSessions().open(session, false);
    world.model->sessionStops().setStoppingSession(session);
    // Read now, since the record is gone once the stop succeeds and tmux can then be asked about
    // the process by this id alone.
    const ExecutionID id = world.runner->runningRecord(session.key)->execution.id;
    ASSERT_TRUE(world.runsInTmux(id));
    EXPECT_TRUE(world.model->sessionStops().canStop(session));

    // Answering yes closes the question within the call, but the process ends later, so the checks
    // on the process, the record and the tab come after the pump below.
    world.model->sessionStops().answerStopQuestion(true);
    EXPECT_FALSE(world.model->sessionStops().stoppingSession()) << "the question closes at once";
    EXPECT_TRUE(world.model->sessionStops().firstStop->hasExplained()) << "the long question was shown";
    ASSERT_TRUE(world.pumpUntil([&] { return world.model->stopNotices->latest().has_value(); }));
    // A copy, because resuming clears the notice held by the window.
    const StopNotices::Notice notice = *world.model->stopNotices->latest();

    EXPECT_FALSE(world.runsInTmux(id));
    EXPECT_FALSE(world.runner->runningRecord(session.key));
    EXPECT_TRUE(tabsOf(world).empty());
    EXPECT_FALSE(world.model->windowSessions().openSession());
    EXPECT_EQ(notice.text, "Stopped \u201CFix login\u201D. Its conversation is in Recent Folders.");
    ASSERT_TRUE(notice.resumable);
    EXPECT_EQ(notice.resumable->key, stored.key);
    EXPECT_FALSE(world.runner->launchFailure.get());

    // Resume, handed the notice the window holds (which its dismissal clears), runs the
    // conversation again in the front tab.
    world.model->sessionStops().resumeStopped(*world.model->stopNotices->latest());
    // Checked without pumping: the notice goes away during the call and does not wait for the
    // launch.
    EXPECT_FALSE(world.model->stopNotices->latest());
    // The new process has to be recorded, still be alive and have a tab in front. A record alone
    // would also match an agent that started and ended at once.
    ASSERT_TRUE(world.pumpUntil([&] {
        const auto record = world.runner->runningRecord(stored.key);
        return record && !record->hasEnded() && world.model->windowSessions().openSession();
    })) << "the stopped conversation was not resumed; asked about a copy elsewhere: " << world.model->sessionResumes().copyQuestion.get().has_value()
        << ", a machine's question: " << world.model->sessionResumes().machineQuestion.get().has_value()
        << ", a launch failure: " << world.runner->launchFailure.get().has_value() << ", starting: " << world.model->windowSessions().starting->isStarting(stored.key);
    EXPECT_EQ(world.model->windowSessions().openSession()->key, stored.key);
}

// An agent that ignores the hang-up outlives the runner's stop time-out: the person is told
// that the process did not stop, and the tab, the record and the process stay.
TEST(AppModelStop, AStopThatTimesOutSaysSoAndLeavesTheTabRunning) {
    LiveSessionWorld world(true);
    const SessionSummary session = world.startStubbornAgent();
    world.model->windowSessions().open(session, false);
    const ExecutionID id = world.runner->runningRecord(session.key)->execution.id;

    // Stops without asking the question, so what follows depends on the runner's stop alone.
    world.model->sessionStops().stopProcess(session);
    // A failed stop is reported through the same launchFailure value as a failed launch, so that
    // is what ends the wait.
    ASSERT_TRUE(world.pumpUntil([&] { return world.runner->launchFailure.get().has_value(); }, true));

    EXPECT_EQ(*world.runner->launchFailure.get(), KestrowError::processDidNotStop(ProviderID::claude));
    EXPECT_EQ(tabsOf(world), std::vector<std::string>{session.key.rawValue()});
    EXPECT_EQ(world.model->windowSessions().openSession()->key, session.key);
    EXPECT_FALSE(world.runner->runningRecord(session.key)->hasEnded());
    EXPECT_TRUE(world.runsInTmux(id));
    // The notice stands for a stop that succeeded. Showing it here would contradict the failure
    // and the tab that is still open.
    EXPECT_FALSE(world.model->stopNotices->latest());
}

// The question's message, for the explanations it gives and leaves out.
TEST(AppModelStop, TheQuestionExplainsOnceAndNamesTheShellPrograms) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    const auto a = summaryOf("claude:a");
    model->sessionStops().setStoppingSession(a);
    EXPECT_TRUE(model->sessionStops().stoppingExplains.get());
    // Nothing is known about the conversation at this point, so the message says nothing of where
    // it stays or whether it can be resumed.
    EXPECT_EQ(model->sessionStops().stopMessage(a),
              "This ends the agent's process, not just its current reply. What the agent is in the middle of is lost.");
    // Set by hand in place of a lookup, so the wording can be checked without waiting. The folder
    // and list names given here turn up in the message as "under web in Recent Folders".
    model->sessionStops().stoppingConversation.set(SessionStops::Conversation{true, true, "web", "Recent Folders", a});
    model->shells().stoppingShellPrograms.set({"npm"});
    EXPECT_EQ(model->sessionStops().stopMessage(a),
              "This ends the agent's process, not just its current reply. The conversation stays under web in Recent "
              "Folders, and Resume picks it up again. What the agent is in the middle of is lost. \u201Cnpm\u201D is running in "
              "its terminal, and stopping ends it too.");

    // Saying no counts as having been shown the explanation, so the next question is the short
    // one. The npm sentence is missing from it too: programs noted for the first question do not
    // carry over to the second.
    model->sessionStops().answerStopQuestion(false);
    EXPECT_FALSE(model->sessionStops().stoppingSession());
    model->sessionStops().setStoppingSession(a);
    EXPECT_FALSE(model->sessionStops().stoppingExplains.get()) << "cancelling the first question still explained it";
    EXPECT_EQ(model->sessionStops().stopMessage(a), "The conversation is kept and can be resumed. What the agent is part-way through is not.");
}

// The question says where the conversation stays, its folder named as the list names it, and
// promises no resume for an agent that saved nothing: none under its key in the store, or only a
// row of a session that saved nothing.
TEST(AppModelStop, TheQuestionNamesTheFolderAndPromisesNoResumeWhereNothingWasSaved) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    auto kept = summaryOf("claude:kept");
    // The message shows the last part of the path: /work/docs is named as docs.
    kept.project = ProjectRef{"/work/docs"};
    f.store->putSession(kept);
    auto unsaved = summaryOf("claude:unsaved");
    unsaved.availability = SessionAvailability::nothingSaved;
    f.store->putSession(unsaved);
    // Never put in the store, unlike the one before it, whose row exists but is marked as having
    // nothing saved. Both must lead to the same wording.
    const auto unwritten = summaryOf("claude:unwritten");
    auto& stops = model->sessionStops();
    // Asks the question about one session and returns its settled message. Marking the explanation
    // as given is not undone anywhere in this test, so the calls with false have to come before
    // those with true.
    const auto asked = [&](const SessionSummary& session, bool explained) {
        if (explained) stops.firstStop->explained();
        // Closes the question left from the previous call. This is no answer, so the long wording
        // stays in force for the next session, unlike after answerStopQuestion(false).
        stops.setStoppingSession(std::nullopt);
        stops.setStoppingSession(session);
        // The conversation is looked up after the question opens. Read too early, the message
        // would lack the sentence about the folder. The value arrives for a session with no row as
        // well, so the wait ends for all three sessions.
        EXPECT_TRUE(QTest::qWaitFor([&] { return stops.stoppingConversation.get().has_value(); }, 10000));
        return stops.stopMessage(session);
    };
    EXPECT_EQ(asked(kept, false),
              "This ends the agent's process, not just its current reply. The conversation stays under docs in Recent "
              "Folders. What the agent is in the middle of is lost.");
    for (const auto& nothing : {unsaved, unwritten}) {
        EXPECT_EQ(asked(nothing, false),
                  "This ends the agent's process, not just its current reply. What the agent is in the middle of is lost.")
            << nothing.key.rawValue();
    }
    EXPECT_EQ(asked(kept, true), "The conversation is kept and can be resumed. What the agent is part-way through is not.");
    // The short wording would otherwise claim that the conversation can be resumed, so here it has
    // to say outright that nothing was saved.
    for (const auto& nothing : {unsaved, unwritten}) {
        EXPECT_EQ(asked(nothing, true), "Claude Code saved no transcript of this session, so there is nothing to resume.")
            << nothing.key.rawValue();
    }
}

// The stop ends every terminal beside the session, idle ones too, so the question counts them
// as the quit question does; the busy programs are still named after the count.
TEST(AppModelStop, TheQuestionCountsTheTerminalsTheStopEnds) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    const auto a = summaryOf("claude:a");
    // Asked and cancelled once to use up the long explanation. The question opened after it has
    // the short wording, to which the endings below are added.
    model->sessionStops().setStoppingSession(a);
    model->sessionStops().answerStopQuestion(false);
    model->sessionStops().setStoppingSession(a);
    const std::string shortQuestion = "The conversation is kept and can be resumed. What the agent is part-way through is not.";
    // Builds a list of the given length from identical shells, as the sentence under test depends
    // on how many there are and not on which.
    const auto terminals = [](std::size_t count) {
        std::vector<SessionShells::Shell> list;
        for (std::size_t each = 0; each < count; ++each) list.push_back(SessionShells::Shell{execution(ExecutionHost::Tmux{"s", "p"})});
        return list;
    };
    // None adds no sentence, one is worded without a number, and more than one gives the number:
    // 36 shells read "The 36 terminals".
    const struct {
        std::size_t count;
        const char* ending;
    } cases[] = {
        {0, ""},
        {1, " The terminal beside it goes the same way."},
        {36, " The 36 terminals beside it go the same way."},
    };
    for (const auto& each : cases) {
        // The question stays open while the list changes, so the message has to be put together
        // from the current shells at each call.
        f.runner->shells.shells.set({{a.key, terminals(each.count)}});
        EXPECT_EQ(model->sessionStops().stopMessage(a), shortQuestion + each.ending) << each.count;
    }
    // The 36 shells of the last case are still set, which is why the count comes before the
    // program's name.
    model->shells().stoppingShellPrograms.set({"vim"});
    EXPECT_EQ(model->sessionStops().stopMessage(a), shortQuestion +
                                         " The 36 terminals beside it go the same way. \u201Cvim\u201D is running in its "
                                         "terminal, and stopping ends it too.");
}

// A restart with nothing stored to resume starts a new session of the agent in the same folder,
// in the same tab; while it runs the tab shows as starting and a second restart does nothing.
TEST(AppModelRestart, ALiveSessionWithNothingStoredRestartsAsANewSessionInItsTab) {
    LiveSessionWorld world;
    const SessionSummary session = world.startAgent();
    world.model->windowSessions().open(session, false);
    // The new session gets a key of its own, so the old process can be looked for in tmux only by
    // the id kept here.
    const ExecutionID old = world.runner->runningRecord(session.key)->execution.id;
    ASSERT_TRUE(world.model->sessionRestarts().canRestart(session));

    world.model->sessionRestarts().restart(session);
    // No pumping yet: the mark is set within the call, which is what makes the second restart
    // below find one already under way.
    EXPECT_TRUE(world.model->windowSessions().starting->isStarting(session.key));
    EXPECT_FALSE(world.model->sessionRestarts().canRestart(session)) << "one restart at a time";
    world.model->sessionRestarts().restart(session);
    // The mark is removed when the restart is over, whether it worked or not, so the failure is
    // checked first afterwards.
    ASSERT_TRUE(world.pumpUntil([&] { return world.model->windowSessions().starting->restarts.get().empty(); }));

    EXPECT_FALSE(world.runner->launchFailure.get());
    EXPECT_FALSE(world.runsInTmux(old));
    EXPECT_FALSE(world.runner->runningRecord(session.key)) << "the old key was forgotten";
    ASSERT_TRUE(world.model->windowSessions().openSession());
    const SessionKey fresh = world.model->windowSessions().openSession()->key;
    EXPECT_NE(fresh, session.key);
    EXPECT_EQ(world.model->windowSessions().openSession()->displayName, "New Claude Code session");
    // Exactly one tab, with the new key: the old tab was replaced, and the second restart added
    // none.
    EXPECT_EQ(tabsOf(world), std::vector<std::string>{fresh.rawValue()});
    const auto record = world.runner->runningRecord(fresh);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->execution.workingDirectory, world.project);
    EXPECT_TRUE(world.runsInTmux(record->execution.id));
    // The count has to come back to zero, or the agent would still appear to have a launch under
    // way.
    EXPECT_EQ(world.runner->launchesUnderWay(world.claude), 0);
}

// A stored conversation is resumed in a new process of the agent under its own key.
TEST(AppModelRestart, AStoredConversationIsResumedInANewProcess) {
    LiveSessionWorld world;
    const SessionSummary session = world.startAgent();
    // This row is what separates the case from the one before: with a stored conversation the key
    // is kept, without one a new key is made.
    world.storeConversation(session.key);
    world.model->windowSessions().open(session, false);
    const ExecutionID old = world.runner->runningRecord(session.key)->execution.id;

    world.model->sessionRestarts().restart(session);
    // The key is the same before and after, so a record under it proves nothing by itself. A
    // different execution id shows that the process is a new one.
    ASSERT_TRUE(world.pumpUntil([&] {
        const auto record = world.runner->runningRecord(session.key);
        return world.model->windowSessions().starting->restarts.get().empty() && record && record->execution.id != old;
    })) << (world.runner->launchFailure.get() ? world.runner->launchFailure.get()->message() : "no failure")
        << (world.model->sessionResumes().copyQuestion.get() ? " asked about a copy elsewhere" : "")
        << (world.model->sessionResumes().machineQuestion.get() ? " asked about a machine" : "")
        << " restarting " << world.model->windowSessions().starting->restarts.get().size();

    EXPECT_FALSE(world.runner->launchFailure.get());
    EXPECT_FALSE(world.runsInTmux(old));
    const auto record = world.runner->runningRecord(session.key);
    EXPECT_FALSE(record->hasEnded());
    EXPECT_EQ(record->execution.workingDirectory, world.project);
    EXPECT_EQ(tabsOf(world), std::vector<std::string>{session.key.rawValue()});
    EXPECT_EQ(world.model->windowSessions().openSession()->key, session.key);
    // The same key alone does not show that the conversation was picked up, so the agent's own
    // arguments are searched for the resume flag.
    EXPECT_TRUE(world.pumpUntil([&] { return world.startedArguments(session.key).find("--resume") != std::string::npos; }))
        << world.startedArguments(session.key);
}

// What a restart that cannot go ahead shows, and that it leaves the session as it was.
TEST(AppModelRestart, ARestartThatCannotGoAheadShowsWhyAndLeavesTheSessionRunning) {
    // One reason a restart fails: what to set up once the agent runs, whether the agent ignores a
    // stop, and the kind of error to be shown.
    struct Case {
        const char* name;
        std::function<void(LiveSessionWorld&, const SessionSummary&)> arrange;
        bool stubborn;
        KestrowError::Kind shown;
    };
    const std::vector<Case> cases{
        {"the agent's tool is being updated",
         [](LiveSessionWorld& w, const SessionSummary&) { w.runner->updating.set({ProviderID::claude}); }, false,
         KestrowError::Kind::agentUpdating},
        {"the conversation's transcript was deleted",
         [](LiveSessionWorld& w, const SessionSummary& s) {
             // A row whose transcript is gone differs from no row at all. Without a row a restart
             // begins a new session; with this one it must refuse and leave the process alone.
             w.storeConversation(s.key, [](DiscoveredSession& d) { d.availability = SessionAvailability::transcriptDeleted; });
         },
         false, KestrowError::Kind::transcriptDeleted},
        {"the process ignores the stop", [](LiveSessionWorld&, const SessionSummary&) {}, true,
         KestrowError::Kind::processDidNotStop},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // A fresh world for each case, so that a failure left by one cannot end the wait of the
        // next.
        LiveSessionWorld world(each.stubborn);
        const SessionSummary session = each.stubborn ? world.startStubbornAgent() : world.startAgent();
        world.model->windowSessions().open(session, false);
        const ExecutionID id = world.runner->runningRecord(session.key)->execution.id;
        each.arrange(world, session);
        world.model->sessionRestarts().restart(session);
        ASSERT_TRUE(world.pumpUntil([&] { return world.runner->launchFailure.get().has_value(); }, each.stubborn));
        EXPECT_EQ(world.runner->launchFailure.get()->kind(), each.shown);
        // Waited for separately, since the failure may show before the restart's mark is removed.
        // A mark left behind would keep the tab showing as starting.
        EXPECT_TRUE(world.pumpUntil([&] { return world.model->windowSessions().starting->restarts.get().empty(); }));
        EXPECT_EQ(world.runner->launchesUnderWay(world.claude), 0);
        EXPECT_TRUE(world.runsInTmux(id));
        EXPECT_FALSE(world.runner->runningRecord(session.key)->hasEnded());
        EXPECT_EQ(tabsOf(world), std::vector<std::string>{session.key.rawValue()});
        EXPECT_EQ(world.model->windowSessions().openSession()->key, session.key);
    }
}

// At exit the application frees the terminal views while a launch may still be landing: the
// runner it lands in records it without a view instead of reaching the freed views.
TEST(RunnerAtExit, ALaunchLandingAfterTheViewsWentIsRecordedWithoutAView) {
    LiveSessionWorld world(false, true);
    auto probing = world.runner->reprobe(world.claude);
    ASSERT_TRUE(world.pumpUntil([&] { return probing.isReady(); }));
    // The outer optional tells whether start() has returned, the inner one whether it gave a key.
    // A launch that failed would be an outer value holding an empty inner one.
    std::optional<std::optional<SessionKey>> started;
    // The closure is kept in a variable because a coroutine lambda reads its captures from the
    // closure object, which must live until the coroutine ends.
    auto starting = [&]() -> QCoro::Task<> { started = co_await world.runner->start(world.project, world.claude, {}); };
    // A QCoro task starts running when called, so the launch is already under way when the runner
    // is told to end.
    auto task = starting();
    // The runner is ended before the views are freed. In this order it has let go of them, as the
    // null terminals() below confirms, by the time the launch lands.
    world.runner->endForGood();
    world.terminals.reset();
    ASSERT_TRUE(world.pumpUntil([&] { return started.has_value(); }));
    ASSERT_TRUE(*started);
    EXPECT_TRUE(world.runner->runningRecord(**started));
    EXPECT_EQ(world.runner->terminals(), nullptr);
}

}  // namespace
}  // namespace kestrow::testing::appmodel
