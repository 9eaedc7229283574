/*
 * Checks the state SessionRunner keeps while executions run, end, are launched and are resumed.
 * The runner gets no process manager here: tests hand it activity reports through noteTurn,
 * process events through handle, probe results through setAvailability and surveys through answer.
 * They then read its observable values and count calls to callbacks such as onAnswered and
 * onEnded. Turn state is stored by execution id, records by session key. Forgetting an ended
 * record is left to the event loop, so a test has to run the loop before it looks for the final
 * state.
 */
#include "KestrowUI/Runner/SessionRunner.h"

#include "tests/KestrowUI/Runner/RunnerSummaries.h"
#include "tests/support/SessionKeys.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// The start date is Date{} for all of these, and the random id is what tells two executions apart.
Execution execution(ExecutionHost::Form host = ExecutionHost::Tmux{"s", "p"}) {
    Execution made{ExecutionID::random(), ProviderID::claude, "/work/", Date{}, false, std::nullopt, std::nullopt,
                   ExecutionHost{std::move(host)}};
    return made;
}

using testing::key;
using testing::summary;

// Works on its own copy, so the caller's record stays unended and what the runner holds changes
// only through handle.
ProcessEvent exited(Execution running, ExitStatus status) {
    running.exitStatus = status;
    return ProcessEvent{ProcessEvent::Exited{running}};
}

// Feeds each sequence of reports to one runner and checks it after every step, because the outcome
// depends on what was reported before: the same idle report finishes a turn after working, and
// means nothing as the first report.
TEST(SessionRunnerTurns, FollowTheReportedStates) {
    const ReportedActivity working{SessionState::working};
    const ReportedActivity waiting{SessionState::waitingForInput};
    // Still working, but with a request open to the person. The turn stays under way while the
    // stop to ask counts as an answer.
    const ReportedActivity asks{SessionState::working, ReportedActivity::Request::permission};
    // Ends dated as a rollout dates them: before this run, and twice during it.
    const Date now = std::chrono::system_clock::now();
    // An idle report that also dates the end of the last turn. The date lets the runner notice a
    // turn it never saw under way.
    const auto endedAt = [](Date when) { return ReportedActivity{SessionState::waitingForInput, std::nullopt, when}; };
    // The execution's startedAt is Date{}, earlier than all three ends, so that date cannot be
    // what sets this one apart. The dividing moment lies near the present, and an hour before and
    // a minute after leave room for a slow test run.
    const ReportedActivity endedBefore = endedAt(now - std::chrono::hours(1));
    const ReportedActivity ended = endedAt(now + std::chrono::minutes(1));
    const ReportedActivity endedAgain = endedAt(now + std::chrono::minutes(2));
    // What is expected after the report: answers is the running total for the case, not the number
    // added by this step.
    struct Step {
        std::optional<ReportedActivity> activity;
        bool inFront;
        bool underWay;
        bool unread;
        int answers;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // An answer is counted on a change, not on a state. Working then waiting gives 1, and a
    // repeated waiting leaves it at 1. With dated ends, the same date twice gives 1 and a later
    // date gives 2. A turn both seen working and dated at its end still gives 1, so the two ways
    // of noticing an end must not both count.
    const std::vector<Case> cases{
        {"a turn that ends unseen", {{working, false, true, false, 0}, {waiting, false, false, true, 1}, {waiting, false, false, true, 1}}},
        {"idle from the start answers nothing", {{waiting, false, false, false, 0}}},
        {"a turn that ends in front", {{working, true, true, false, 0}, {waiting, true, false, false, 1}}},
        {"a new turn clears the unread mark", {{working, false, true, false, 0}, {waiting, false, false, true, 1}, {working, false, true, false, 1}}},
        {"no activity changes nothing", {{working, false, true, false, 0}, {std::nullopt, false, true, false, 0}}},
        {"a stop to ask answers once, and the turn's end again",
         {{working, false, true, false, 0}, {asks, false, true, false, 1}, {asks, false, true, false, 1},
          {working, false, true, false, 1}, {waiting, false, false, true, 2}}},
        {"asking from the first report is no answer", {{asks, false, true, false, 0}, {waiting, false, false, true, 1}}},
        {"turns shorter than the time between two looks answer by their ends",
         {{ended, false, false, true, 1}, {ended, false, false, true, 1}, {endedAgain, false, false, true, 2}}},
        {"an end from before the run answers nothing, a later one does",
         {{endedBefore, false, false, false, 0}, {endedBefore, false, false, false, 0}, {ended, false, false, true, 1}}},
        {"a long turn seen under way answers once", {{endedBefore, false, false, false, 0}, {working, false, true, false, 0},
                                                    {ended, false, false, true, 1}, {ended, false, false, true, 1}}},
        {"asking while waiting at the prompt is no finished turn",
         {{ReportedActivity{SessionState::waitingForInput, ReportedActivity::Request::question}, false, true, false, 0}}},
    };
    for (const auto& c : cases) {
        auto runner = std::make_shared<SessionRunner>();
        const SessionRunner::Running record{key("claude:a"), execution()};
        runner->record(record);
        int answers = 0;
        bool front = false;
        runner->onAnswered = [&](const SessionRunner::Running&) { ++answers; };
        runner->isInFront = [&](const SessionRunner::Running&) { return front; };
        for (const auto& step : c.steps) {
            // Has to be set before noteTurn, since the runner asks isInFront while it handles the
            // report. A turn that ends in front is answered but not marked unread.
            front = step.inFront;
            runner->noteTurn(record, step.activity);
            EXPECT_EQ(runner->turnsUnderWay.contains(record.execution.id), step.underWay) << c.name;
            EXPECT_EQ(runner->unreadTurns.get().contains(record.execution.id), step.unread) << c.name;
            EXPECT_EQ(answers, step.answers) << c.name;
        }
        // A time of answer exists exactly when the case counted at least one answer, so idle or
        // old reports must not leave one behind.
        EXPECT_EQ(runner->answeredAt.get().contains(record.execution.id), answers > 0) << c.name;
    }
}

// A record is kept when there is something left to show: a failure, a signal, or a session that is
// still held. A clean end or a lost connection that nobody holds is forgotten, and onEnded is
// called once in either case.
TEST(SessionRunnerEvents, EndsKeepOrForgetTheirRecords) {
    struct Case {
        const char* name;
        bool held;
        ExitStatus status;
        bool kept;
    };
    const std::vector<Case> cases{
        {"clean end, not held", false, ExitStatus::exited(0), false},
        {"failed end, not held", false, ExitStatus::exited(1), true},
        {"signalled, not held", false, ExitStatus::signalled(9), true},
        {"dropped connection, not held", false, ExitStatus::connectionLost(), false},
        {"clean end, held", true, ExitStatus::exited(0), true},
    };
    for (const auto& c : cases) {
        auto runner = std::make_shared<SessionRunner>();
        const SessionRunner::Running record{key("claude:a"), execution()};
        runner->record(record);
        int ended = 0;
        runner->isHeld = [&](const SessionRunner::Running&) { return c.held; };
        runner->onEnded = [&] { ++ended; };
        runner->handle(exited(record.execution, c.status));
        EXPECT_EQ(ended, 1) << c.name;
        // The ended record must still be there when handle returns, so that whoever reacts to the
        // end can read it.
        ASSERT_TRUE(runner->runningRecord(record.session)) << c.name << ": forgotten only later";
        EXPECT_TRUE(runner->runningRecord(record.session)->hasEnded()) << c.name;
        // Runs the loop several times, as one queued step may queue another. Kept records go
        // through the same rounds, otherwise their presence afterwards would prove nothing.
        for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
        EXPECT_EQ(runner->runningRecord(record.session).has_value(), c.kept) << c.name;
    }
}

// A process can exit before its launch has been recorded. The runner then adds no record and does
// not call onEnded, but remembers the end and applies it, with its exit status 3, when the
// matching execution is recorded.
TEST(SessionRunnerEvents, AnEndBeforeTheRecordIsKeptForIt) {
    auto runner = std::make_shared<SessionRunner>();
    int ended = 0;
    runner->onEnded = [&] { ++ended; };
    const SessionRunner::Running record{key("claude:a"), execution()};
    runner->handle(exited(record.execution, ExitStatus::exited(3)));
    EXPECT_TRUE(runner->running.get().empty());
    EXPECT_EQ(ended, 0);
    runner->record(record);
    ASSERT_TRUE(runner->runningRecord(record.session)->hasEnded()) << "recorded as ended at once";
    EXPECT_EQ(runner->runningRecord(record.session)->execution.exitStatus, ExitStatus::exited(3));
}

TEST(SessionRunnerLaunches, CountPerInstanceAndRefuseAnAgentBeingUpdated) {
    SessionRunner runner;
    const ProviderInstance here{std::nullopt, ProviderID::claude};
    const ProviderInstance there{*MachineID::fromRawValue("build-box"), ProviderID::claude};
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(runner.beginLaunch(here));
    EXPECT_EQ(runner.launchesUnderWay(here), 3);
    // One more end than there were launches: the count stops at 0 instead of going to -1, which
    // would hide the next launch.
    for (int i = 0; i < 4; ++i) runner.endLaunch(here);
    EXPECT_EQ(runner.launchesUnderWay(here), 0);
    // The set holds provider ids without a machine, and beginLaunch applies it to this computer's
    // instance alone.
    runner.updating.set({ProviderID::claude});
    EXPECT_FALSE(runner.beginLaunch(here));
    EXPECT_TRUE(runner.beginLaunch(there)) << "the update is this computer's";
    // beginLaunch does not ask whether the agent was found, canStart does. With no availability
    // set for this instance, the first allows the launch while the second refuses it.
    EXPECT_FALSE(runner.canStart(there)) << "never probed";
}


// One runner is used throughout, and each setAvailability replaces the earlier result for the same
// instance. The order of the steps therefore matters to the later expectations.
TEST(SessionRunnerResume, SaysWhyASessionCannotBeResumed) {
    SessionRunner runner;
    const ProviderInstance here{std::nullopt, ProviderID::claude};
    EXPECT_EQ(runner.resumeBlockedReason(summary("claude:a")), "Still checking for Claude Code")
        << "before the probe answered nothing says the agent is missing";
    runner.setAvailability(here, ProviderAvailability::missing());
    EXPECT_EQ(runner.resumeBlockedReason(summary("claude:a")),
              "Claude Code was not found on your login shell\u2019s PATH; if it is installed, add its folder to PATH in "
              "~/.profile (or your shell\u2019s own profile), then reopen Moorwick");
    runner.setAvailability(here, ProviderAvailability::usable("/bin/claude", "2.1", ProviderCapabilities::resume));
    EXPECT_EQ(runner.resumeBlockedReason(summary("claude:a")), std::nullopt);
    // Same path and version as before, without the resume capability: being usable is not enough
    // to resume.
    runner.setAvailability(here, ProviderAvailability::usable("/bin/claude", "2.1", ProviderCapabilities{}));
    EXPECT_EQ(runner.resumeBlockedReason(summary("claude:a")), "The installed Claude Code cannot resume sessions");
    // The probe's own text is passed on unchanged as the reason.
    runner.setAvailability(here, ProviderAvailability::unusable("It crashed at start"));
    EXPECT_EQ(runner.resumeBlockedReason(summary("claude:a")), "It crashed at start");

    // The agent is still marked as unusable from the step above, yet the reason speaks of the
    // transcript. What is wrong with the session itself comes before what is wrong with the agent.
    auto deleted = summary("claude:a");
    deleted.availability = SessionAvailability::transcriptDeleted;
    EXPECT_EQ(runner.resumeBlockedReason(deleted), "Transcript deleted · can't resume");
    auto unsaved = summary("claude:a");
    unsaved.availability = SessionAvailability::nothingSaved;
    EXPECT_EQ(runner.resumeBlockedReason(unsaved), "Claude Code saved no transcript of this session, so there is nothing to resume")
        << "nothing was deleted";
    // A launch key means the agent never named a session, so there is no conversation to go back
    // to, and this too outranks the unusable agent.
    EXPECT_EQ(runner.resumeBlockedReason(summary("launch:3f6b0a52-8d7c-4c1e-9a0b-1c2d3e4f5a6b")),
              "Claude Code never reached its first turn, so there is nothing to resume");
    auto remote = summary("claude:a@build-box");
    remote.availability = SessionAvailability::transcriptDeleted;
    EXPECT_EQ(runner.resumeBlockedReason(remote), "another computer is not connected") << "the machine comes first";
}

// The check may answer clear only if the machine the session belongs to was read in full.
// Otherwise the person gets an UnansweredMachinePrompt, and lastCheckShortfall tells whether the
// latest check fell short.
TEST(SessionRunnerResume, APartialReadingIsNeverClear) {
    auto runner = std::make_shared<SessionRunner>();
    // Apart from the session asked about, only the coverage and the reason vary between calls, so
    // a different answer comes from one of these. waitFor runs the event loop until the answer is
    // there.
    auto answerFor = [&](const SessionSummary& s, LiveSessionSurvey::Coverage coverage, std::optional<std::string> reason) {
        ExternalSessionSurvey survey{{}, coverage, Date{}, std::move(reason)};
        return QCoro::waitFor(runner->answer(survey, s, std::nullopt));
    };
    const auto here = summary("claude:a");
    const auto there = summary("claude:a@build-box");
    EXPECT_TRUE(answerFor(here, LiveSessionSurvey::Coverage::complete(), std::nullopt).isClear());
    EXPECT_EQ(runner->lastCheckShortfall.get(), std::nullopt);

    const auto partialHere = answerFor(here, LiveSessionSurvey::Coverage::partial(1, 3), std::nullopt);
    ASSERT_TRUE(partialHere.as<UnansweredMachinePrompt>()) << "a third of this computer's register went unread";
    EXPECT_TRUE(partialHere.as<UnansweredMachinePrompt>()->answeredInPart);
    EXPECT_TRUE(runner->lastCheckShortfall.get().has_value());

    // The coverage is complete here, but the reason says that a machine stayed silent, and this
    // session is on another machine. Nothing was read from it, hence answeredInPart is false,
    // unlike the partial reading above.
    const auto silent = answerFor(there, LiveSessionSurvey::Coverage::complete(), "the machine did not answer");
    ASSERT_TRUE(silent.as<UnansweredMachinePrompt>());
    EXPECT_FALSE(silent.as<UnansweredMachinePrompt>()->answeredInPart);
    EXPECT_EQ(silent.as<UnansweredMachinePrompt>()->machineName, "another computer");
    // Much the same survey, asked for a session of this computer: another machine's silence does
    // not block it, and the shortfall is cleared again.
    EXPECT_TRUE(answerFor(here, LiveSessionSurvey::Coverage::complete(), "a machine did not answer").isClear());
    EXPECT_EQ(runner->lastCheckShortfall.get(), std::nullopt) << "overwritten by every check";
}

// Three outcomes must be kept apart: an empty RestartTarget starts a new session, one with a key
// resumes that session, and nullopt means there is no target to restart.
TEST(SessionRunnerStop, RestartTargetsFollowWhatTheRecordWrites) {
    SessionRunner runner;
    const auto launchKey = key("launch:3f6b0a52-8d7c-4c1e-9a0b-1c2d3e4f5a6b");
    runner.record({launchKey, execution()});
    EXPECT_EQ(runner.restartTarget(launchKey), SessionRunner::RestartTarget{}) << "a new session in the same place";
    const ProviderInstance here{std::nullopt, ProviderID::claude};
    // The target is the key of the conversation being written, "claude:s1", and not the launch key
    // under which the record is stored.
    runner.noteWriting(launchKey, {LiveConversation{here, "s1", std::nullopt}});
    EXPECT_EQ(runner.restartTarget(launchKey), SessionRunner::RestartTarget{key("claude:s1")});
    // With two conversations the runner does not pick the first or the last, since restarting the
    // wrong one would open another conversation than the person had.
    runner.noteWriting(launchKey, {LiveConversation{here, "s1", std::nullopt}, LiveConversation{here, "s2", std::nullopt}});
    EXPECT_EQ(runner.restartTarget(launchKey), std::nullopt) << "which one cannot be told";
    EXPECT_EQ(runner.restartTarget(key("claude:none")), std::nullopt);
}

}  // namespace
}  // namespace kestrow
