#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Runner/SessionRunner.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

const ProviderInstance claudeHere{std::nullopt, ProviderID::claude};

TEST(SessionRunnerConsole, ConsoleStatesFollowTheSurveyAndTellOnlyChanges) {
    SessionRunner runner;
    const ExecutionID console = ExecutionID::random();
    const ExecutionID ended = ExecutionID::random();
    LiveSurvey survey;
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
    withObservationTracking([&] { (void)runner.consoles.get(); }, [&] { ++told; });
    runner.noteConsoles({console}, survey);
    EXPECT_EQ(told, 0) << "the same states tell nobody";
    survey.own[console].insert(LiveConversation{claudeHere, "s2", std::nullopt});
    runner.noteConsoles({console}, survey);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(runner.consoleState(console)->sessionID(), std::nullopt) << "two ids name none";
    runner.noteConsoles({}, survey);
    EXPECT_TRUE(runner.consoles.get().empty()) << "an ended console leaves with the next survey";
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
    const std::vector<Case> cases{
        {"never probed", std::nullopt, false, false, false},
        {"not found", ProviderAvailability::missing(), false, false, false},
        {"found but not working", ProviderAvailability::unusable("It crashed at start"), false, false, true},
        {"usable", usable, false, false, true},
        {"already updating", usable, true, false, false},
        {"a session starting", usable, false, true, false},
    };
    for (const auto& c : cases) {
        SessionRunner runner;
        if (c.availability) runner.setAvailability(claudeHere, *c.availability);
        if (c.updating) runner.updating.set({ProviderID::claude});
        if (c.launching) runner.beginLaunch(claudeHere);
        EXPECT_EQ(runner.canUpdateInstallation(ProviderID::claude), c.can) << c.name;
        EXPECT_FALSE(runner.canUpdateInstallation(ProviderID::codex)) << c.name << ": each agent on its own";
    }
}

TEST(SessionRunnerUpdates, RefusalsComeBeforeAnythingRuns) {
    auto attempt = [](SessionRunner& runner) -> QCoro::Task<std::string> {
        try {
            co_await runner.updateInstallation(ProviderID::claude);
        } catch (const KestrowError& error) {
            co_return error.text();
        }
        co_return "no refusal";
    };
    auto refusal = [&](SessionRunner& runner) { return QCoro::waitFor(attempt(runner)); };
    SessionRunner updating;
    updating.updating.set({ProviderID::claude});
    EXPECT_EQ(refusal(updating), "An update of Claude Code is already running.");
    EXPECT_EQ(updating.updating.get(), std::set<ProviderID>{ProviderID::claude});

    SessionRunner launching;
    launching.beginLaunch(claudeHere);
    EXPECT_EQ(refusal(launching), "A Claude Code session is starting. Update it once the session is up.");
    EXPECT_TRUE(launching.updating.get().empty());
}

}  // namespace
}  // namespace kestrow
