/*
 * Checks two window rules: when a tab counts as having lost its process, and how the fraction of
 * the shell divider is limited and saved. The first test feeds the open sessions and the runner
 * directly and asks the tabs model for a verdict. The second moves the divider on a restored
 * window and watches whether a save becomes pending.
 */
#include "tests/KestrowUI/App/AppModelFixture.h"

namespace kestrow::testing::appmodel {
namespace {

TEST(AppModelUnended, ATabIsLostOnlyWhenNothingCanStillHoldItsProcess) {
    const ExecutionID gone = ExecutionID::random();
    const ExecutionID onServer = ExecutionID::random();
    struct Case {
        const char* name;
        std::optional<OpenSessions::LostProcess> mark;
        bool held;
        bool awaitingServer;
        bool withRunner;
        bool lost;
    };
    // A mark alone is not enough. It is overruled by a runner that holds the key, by a server
    // still awaited, by its execution being found on the server, and by having no runner to ask. A
    // mark that names no execution counts as lost once no answer is awaited.
    const std::vector<Case> cases{
        {"no mark", std::nullopt, false, false, true, false},
        {"held by the runner again", OpenSessions::LostProcess{gone}, true, false, true, false},
        {"its server has not answered", OpenSessions::LostProcess{std::nullopt}, false, true, true, false},
        {"a mark without an execution", OpenSessions::LostProcess{std::nullopt}, false, false, true, true},
        {"its execution is still on the server", OpenSessions::LostProcess{onServer}, false, false, true, false},
        {"its execution is nowhere", OpenSessions::LostProcess{gone}, false, false, true, true},
        {"without a runner nothing can tell", OpenSessions::LostProcess{gone}, false, false, false, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Fixture f;
        auto model = f.model(WindowID::primary(), each.withRunner);
        const SessionSummary tab = summaryOf("claude:tab");
        // The server knows this execution in each case, so the verdict differs between the two
        // named marks only by which execution they carry.
        f.runner->foundOnServer.insert(onServer);
        if (each.held) f.runner->record(SessionRunner::Running{tab.key, execution(ExecutionHost::Tmux{"s", "p"})});
        if (each.mark) f.openSessions->lostProcess.set({{tab.key, *each.mark}});
        if (each.awaitingServer) f.openSessions->awaitingServer.set({tab.key});
        EXPECT_EQ(model->tabs().isProcessLost(tab), each.lost);
    }
}

TEST(AppModelUnended, TheShellDividerStaysInRangeAndATinyMoveSavesNothing) {
    Fixture f;
    auto model = f.model();
    Fixture::restored(model);
    // The fraction stays at 0.4 for a move of 0.0005, and no save is pending. The later moves are
    // clamped: 0.95 becomes 0.85 and 0.0 becomes 0.15.
    model->shells().setShellFraction(0.4005);
    EXPECT_EQ(model->shells().shellFraction.get(), 0.4);
    EXPECT_FALSE(model->recordSaving().pendingState.get());
    model->shells().setShellFraction(0.95);
    EXPECT_EQ(model->shells().shellFraction.get(), 0.85);
    EXPECT_TRUE(model->recordSaving().pendingState.get());
    model->shells().setShellFraction(0.0);
    EXPECT_EQ(model->shells().shellFraction.get(), 0.15);
}

}  // namespace
}  // namespace kestrow::testing::appmodel
