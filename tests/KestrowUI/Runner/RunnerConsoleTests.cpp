/*
 * Checks what the phone console is told by SessionRunner, and when a provider's installation may
 * be updated. Console states enter through noteConsoles, which turns a survey into one observable
 * value; running sessions enter through record and are read back as a list, by key, or as the
 * console's own form of a session. A launch guard's answer goes one step further, through
 * RunnerPhoneConsoleSessions::outcome, which gives the phone the name of the computer that fell
 * short. The update tests put the runner into a state first and then ask or await the update, so
 * the expected answer depends on what was set before the call.
 */
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Runner/RunnerPhoneConsoleSessions.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "tests/KestrowUI/Runner/RunnerSummaries.h"

#include <set>
#include <string>
#include <vector>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// An instance is a computer together with a provider; no machine here means the computer the
// application runs on.
const ProviderInstance claudeHere{std::nullopt, ProviderID::claude};

TEST(SessionRunnerConsole, ConsoleStatesFollowTheSurveyAndTellOnlyChanges) {
    SessionRunner runner;
    const ExecutionID console = ExecutionID::random();
    const ExecutionID ended = ExecutionID::random();
    LiveSurvey survey;
    // Two conversations that share the id "s1" and differ only in the third field. The state
    // reports a session id when the distinct ids number exactly one, so this pair still gives
    // "s1".
    survey.own[console] = {LiveConversation{claudeHere, "s1", std::nullopt}, LiveConversation{claudeHere, "s1", "c1"}};
    survey.activity[console] = ReportedActivity{SessionState::waitingForInput};
    survey.registerBridges[console] = {"session_abc"};
    runner.noteConsoles({console}, survey);
    const auto state = runner.consoleState(console);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->sessionID(), "s1") << "one id among the conversations";
    EXPECT_TRUE(state->hasBridge());
    EXPECT_EQ(runner.consoleState(ended), std::nullopt);

    int told = 0;
    // Reading consoles inside the first function is what registers the interest; the second
    // function runs when that value changes. The registration has to come after the first
    // noteConsoles, or that first change would be counted too.
    withObservationTracking([&] { (void)runner.consoles.get(); }, [&] { ++told; });
    runner.noteConsoles({console}, survey);
    EXPECT_EQ(told, 0) << "the same states tell nobody";
    // A second distinct id makes the console ambiguous: with "s1" and "s2" both present the state
    // keeps existing, but its sessionID becomes empty instead of picking one of them.
    survey.own[console].insert(LiveConversation{claudeHere, "s2", std::nullopt});
    runner.noteConsoles({console}, survey);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(runner.consoleState(console)->sessionID(), std::nullopt) << "two ids name none";
    // The survey still holds this console's conversations, activity and bridge. Leaving its id out
    // of the first argument is enough to drop the state, so the list of consoles decides and not
    // the survey.
    runner.noteConsoles({}, survey);
    EXPECT_TRUE(runner.consoles.get().empty()) << "an ended console leaves with the next survey";
}

// A resume asked from the phone that the launch guard could not clear names where the answer is
// missing as the window's question does: the computer by its name, one the list does not name
// as "another computer", and this computer when its own reading fell short.
TEST(SessionRunnerConsole, AResumeWithoutAnAnswerNamesTheComputerThatGaveNone) {
    auto runner = std::make_shared<SessionRunner>();
    auto machines = std::make_shared<MachinesModel>();
    // Only build-box gets a name. The other-box case relies on this gap to reach the general
    // wording.
    machines->names.set({{*MachineID::fromRawValue("build-box"), "Build box"}});
    runner->machines = machines;
    const struct {
        std::string key;
        LiveSessionSurvey::Coverage coverage;
        std::optional<std::string> unanswered;
        std::string named;
    } cases[] = {
        {"claude:a@build-box", LiveSessionSurvey::Coverage::complete(), "the machine did not answer", "Build box"},
        {"claude:a@build-box", LiveSessionSurvey::Coverage::partial(1, 3), std::nullopt, "Build box"},
        {"claude:a@other-box", LiveSessionSurvey::Coverage::complete(), "the machine did not answer", "another computer"},
        {"claude:a", LiveSessionSurvey::Coverage::partial(1, 3), std::nullopt, "This computer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The survey holds no sessions, so there is no running conversation to ask about and the
        // answer turns on the coverage and the unanswered text alone. A partial reading of 1 out
        // of 3 counts as no answer even when no reason text is given.
        const ExternalSessionSurvey survey{{}, c.coverage, Date{}, c.unanswered};
        const LaunchGuardAnswer answered = QCoro::waitFor(runner->answer(survey, testing::summary(c.key), std::nullopt));
        const auto* prompt = answered.as<UnansweredMachinePrompt>();
        ASSERT_TRUE(prompt);
        // outcome is called on the class and gets no runner, so the name has to travel inside the
        // prompt that answer built. The three empty values show that nothing else in the resume
        // result is needed for it.
        const ConsoleResumeOutcome outcome = RunnerPhoneConsoleSessions::outcome(
            {SessionRunner::ResumeOutcome::Kind::machineDidNotAnswer, std::nullopt, std::nullopt, std::nullopt, *prompt});
        EXPECT_EQ(outcome.kind, ConsoleResumeOutcome::Kind::machineDidNotAnswer);
        EXPECT_EQ(outcome.machineName, c.named);
    }
}

// Builds a live record for the key, with no exit status. The start is the key's length in seconds,
// so "claude:tmux" starts at 11 seconds: fixed from run to run, though keys of equal length share
// a start.
SessionRunner::Running consoleRecord(const std::string& key, ExecutionHost host, ProviderID provider = ProviderID::claude) {
    Execution execution{ExecutionID::random(), provider, "/w/", Date{} + std::chrono::seconds(key.size()), false,
                        std::nullopt, std::nullopt, std::move(host)};
    return SessionRunner::Running{*SessionKey::fromRawValue(key), std::move(execution), "Title of " + key};
}

// The phone lists only the Claude Code sessions the application itself runs, and names each
// by the entry it shows in the Code list.
TEST(SessionRunnerConsole, TheConsoleSeesTheClaudeSessionsTheApplicationRunsAndTheirEntries) {
    const MachineID box = *MachineID::fromRawValue("box");
    SessionRunner runner;
    runner.record(consoleRecord("claude:tmux", ExecutionHost{ExecutionHost::Tmux{"s", "p"}}));
    runner.record(consoleRecord("claude:own-terminal", ExecutionHost{ExecutionHost::Direct{}}));
    runner.record(consoleRecord("claude:box-tmux", ExecutionHost{ExecutionHost::RemoteTmux{box, "s", "p"}}));
    runner.record(consoleRecord("claude:view", ExecutionHost{ExecutionHost::ForeignTmux{"main:@1.%1"}}));
    runner.record(consoleRecord("codex:tmux", ExecutionHost{ExecutionHost::Tmux{"s", "q"}}, ProviderID::codex));
    SessionRunner::Running ended = consoleRecord("claude:ended", ExecutionHost{ExecutionHost::Tmux{"s", "r"}});
    // The exit status is set before the record is handed over, so the runner holds a session that
    // has already ended. It stays out of the running list below but can still be looked up by its
    // key.
    ended.execution.exitStatus = ExitStatus::exited(0);
    runner.record(ended);

    std::set<std::string> listed;
    // Collecting into a set leaves the order of runningClaudeSessions open; only which keys appear
    // is checked.
    for (const ConsoleRunningSession& session : runner.runningClaudeSessions()) listed.insert(session.key.rawValue());
    EXPECT_EQ(listed, (std::set<std::string>{"claude:tmux", "claude:own-terminal", "claude:box-tmux"}));
    ASSERT_TRUE(runner.session(*SessionKey::fromRawValue("claude:ended")));
    EXPECT_FALSE(runner.session(*SessionKey::fromRawValue("claude:ended"))->isLive) << "a launch is followed to its end";
    EXPECT_FALSE(runner.session(*SessionKey::fromRawValue("claude:view"))->isKestrows);
    EXPECT_FALSE(runner.session(*SessionKey::fromRawValue("claude:none")));
    SessionSummary viewed{*SessionKey::fromRawValue("claude:view")};
    EXPECT_FALSE(runner.runningSession(viewed)) << "a view of the person's tmux is not the application's";
    SessionSummary held{*SessionKey::fromRawValue("claude:tmux")};
    ASSERT_TRUE(runner.runningSession(held));
    EXPECT_EQ(runner.runningSession(held)->displayName, "Title of claude:tmux");

    // The first three values after the name go into the record; the last two are what the console
    // session must say.
    struct Case {
        const char* name;
        std::optional<std::string> rejoined;
        bool known;
        std::set<std::string> bridges;
        std::optional<std::string> remoteControlName;
        std::optional<std::string> rejoining;
    };
    // The console gets a name to look for, an entry to rejoin, or neither. A rejoined "e1" is
    // reported while no entry is up or while "e1" itself is up. If only "b2" shows, "e1" no longer
    // describes the session and the launch's name is used again. Two entries, or an unknown
    // rejoining, give neither, because the launch's own entry can't be told.
    const std::vector<Case> cases{
        {"a new entry not up yet", std::nullopt, true, {}, "Fix · here", std::nullopt},
        {"a new entry up", std::nullopt, true, {"b1"}, "Fix · here", std::nullopt},
        {"two entries: neither is the launch's", std::nullopt, true, {"b1", "b2"}, std::nullopt, std::nullopt},
        {"rejoining, not up yet", "e1", true, {}, std::nullopt, "e1"},
        {"rejoined and up", "e1", true, {"e1"}, std::nullopt, "e1"},
        {"rejoined, but shows another entry", "e1", true, {"b2"}, "Fix · here", std::nullopt},
        {"taken back, rejoining unknown", std::nullopt, false, {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRunner::Running record = consoleRecord("claude:named", ExecutionHost{ExecutionHost::Tmux{"s", "n"}});
        // The record carries this name in every case, so an empty remoteControlName in the result
        // means that consoleSession held it back, not that there was none.
        record.execution.remoteControlName = "Fix · here";
        record.execution.rejoinedEntry = c.rejoined;
        record.execution.rejoinedEntryKnown = c.known;
        record.bridges = c.bridges;
        const ConsoleRunningSession session = SessionRunner::consoleSession(record);
        EXPECT_EQ(session.remoteControlName, c.remoteControlName);
        EXPECT_EQ(session.rejoining, c.rejoining);
        // Registration follows the bridges alone: the session that shows "b1" and "b2" is
        // registered although neither a name nor a rejoined entry is reported for it.
        EXPECT_EQ(session.isRegistered, !c.bridges.empty());
    }
}

TEST(SessionRunnerUpdates, AnUpdateNeedsAFoundProgramAndNoLaunchOrUpdateUnderWay) {
    struct Case {
        const char* name;
        std::optional<ProviderAvailability> availability;
        bool updating;
        bool launching;
        bool can;
    };
    const auto usable = ProviderAvailability::usable("/bin/claude", "2.1", ProviderCapabilities{});
    // A program that was found but does not work can still be updated, while one never probed or
    // missing can't. The last two cases start from the usable state, so the update or launch under
    // way is the only thing that turns the answer to no.
    const std::vector<Case> cases{
        {"never probed", std::nullopt, false, false, false},
        {"not found", ProviderAvailability::missing(), false, false, false},
        {"found but not working", ProviderAvailability::unusable("It crashed at start"), false, false, true},
        {"usable", usable, false, false, true},
        {"already updating", usable, true, false, false},
        {"a session starting", usable, false, true, false},
    };
    for (const auto& c : cases) {
        // A fresh runner for each case, since availability, the updating set and a begun launch
        // would otherwise carry over into the next one.
        SessionRunner runner;
        if (c.availability) runner.setAvailability(claudeHere, *c.availability);
        if (c.updating) runner.updating.set({ProviderID::claude});
        if (c.launching) runner.beginLaunch(claudeHere);
        EXPECT_EQ(runner.canUpdateInstallation(ProviderID::claude), c.can) << c.name;
        EXPECT_FALSE(runner.canUpdateInstallation(ProviderID::codex)) << c.name << ": each agent on its own";
    }
}

TEST(SessionRunnerUpdates, RefusalsComeBeforeAnythingRuns) {
    // The lambda captures nothing and takes the runner as a parameter, so the coroutine depends on
    // no captured state that could go away while it is suspended. The runner itself must outlive
    // the task, which holds here because waitFor finishes the task before the caller goes on.
    auto attempt = [](SessionRunner& runner) -> QCoro::Task<std::string> {
        try {
            co_await runner.updateInstallation(ProviderID::claude);
        } catch (const KestrowError& error) {
            co_return error.text();
        }
        // Reached only if the update throws no KestrowError; the text matches none of the expected
        // refusals, so the comparison then fails.
        co_return "no refusal";
    };
    auto refusal = [&](SessionRunner& runner) { return QCoro::waitFor(attempt(runner)); };
    SessionRunner updating;
    updating.updating.set({ProviderID::claude});
    EXPECT_EQ(refusal(updating), "An update of Claude Code is already running.");
    // The refused call leaves the mark of the update already running in place. Clearing it would
    // let a second update start beside the first.
    EXPECT_EQ(updating.updating.get(), std::set<ProviderID>{ProviderID::claude});

    SessionRunner launching;
    launching.beginLaunch(claudeHere);
    EXPECT_EQ(refusal(launching), "A Claude Code session is starting. Update it once the session is up.");
    // A refusal because of a launch comes before the provider is marked as updating, so there is
    // no mark left behind to block the next attempt.
    EXPECT_TRUE(launching.updating.get().empty());
}

}  // namespace
}  // namespace kestrow
