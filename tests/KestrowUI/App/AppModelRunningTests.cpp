/*
 * Checks how running sessions become tabs and when an ended one is let go. Records are put into
 * the fixture's runner by hand, and the tab list the windows share is then read back. With two
 * windows, both must sit in one registry, because a session in front of either one keeps its
 * record held.
 */
#include "KestrowUI/Windows/WindowRegistry.h"
#include "tests/KestrowUI/App/AppModelFixture.h"

#include <gtest/gtest.h>

namespace kestrow::testing::appmodel {
namespace {

// The raw key doubles as the tmux target's second part. With `ended` set the record carries exit
// status 0, yet the runner goes on holding it as a running record until it is released.
SessionRunner::Running live(const std::string& raw, std::optional<std::string> conversation, bool ended = false) {
    SessionRunner::Running record{key(raw), execution(ExecutionHost::Tmux{"s", raw})};
    record.conversationID = std::move(conversation);
    if (ended) record.execution.exitStatus = ExitStatus::exited(0);
    return record;
}

TEST(RunningInTheList, LiveSessionsWithoutATabAreListedOnce) {
    Fixture f;
    auto model = f.model();
    f.runner->onRecorded = nullptr;  // what the reconcile lists, not what each record lists
    int changes = 0;
    f.openSessions->onChange = [&] { ++changes; };
    f.runner->record(live("claude:a", std::nullopt));
    f.openSessions->append({summaryOf("claude:a")});
    // Recording and appending may have fired onChange themselves, so the count starts from here.
    changes = 0;
    model->windowSessions().listRunning(model->browser.rows());
    EXPECT_EQ(changes, 0) << "every live session has a tab: the list is not touched";

    auto codex = execution(ExecutionHost::Tmux{"s", "x"}, ProviderID::codex);
    f.runner->record({SessionKey::launch(codex.id, std::nullopt), codex});
    f.runner->record({key("codex:b"), execution(ExecutionHost::Tmux{"s", "b"}, ProviderID::codex, Date{} + 1s)});
    model->windowSessions().listRunning(model->browser.rows());
    // Two sessions gain a tab but the list changes once: both go in with a single write.
    EXPECT_EQ(changes, 1);
    std::vector<std::string> titles;
    for (const auto& tab : f.openSessions->sessions.get()) titles.push_back(tab.displayName);
    EXPECT_EQ(titles, (std::vector<std::string>{"claude:a", "Codex \u00B7 starting", "New Codex session"}));
}

TEST(RunningInTheList, ASessionShownInAnotherWindowIsHeldAndNotReleased) {
    Fixture f;
    auto registry = std::make_shared<WindowRegistry>();
    auto primary = f.model();
    auto second = f.model(secondWindow());
    registry->add(primary->registryView());
    registry->add(second->registryView());
    primary->windows = registry;
    second->windows = registry;
    f.runner->onRecorded = nullptr;
    auto ended = live("claude:done", std::nullopt, true);
    f.runner->record(ended);
    second->windowSessions().setOpenSession(summaryOf("claude:done"));
    // No tab holds the session, so only the second window's front can make it stand.
    EXPECT_FALSE(f.openSessions->contains(ended.session));
    EXPECT_TRUE(primary->listFollowing().stands(ended)) << "shown in front of the second window";
    primary->windowSessions().releaseIfEnded(ended.session);
    EXPECT_TRUE(f.runner->runningRecord(ended.session)) << "another window shows it";
    // Clearing the front is enough: releaseIfEnded is not called again, and the record still goes.
    second->windowSessions().setOpenSession(std::nullopt);
    EXPECT_FALSE(primary->listFollowing().stands(ended));
    EXPECT_FALSE(f.runner->runningRecord(ended.session)) << "released once no window holds it";
}

}  // namespace
}  // namespace kestrow::testing::appmodel
