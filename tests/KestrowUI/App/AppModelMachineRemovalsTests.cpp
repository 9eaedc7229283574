/*
 * Checks how a window reacts when a computer is removed. Two restored windows each register a
 * removal handler under their window ID, and the test calls those handlers directly instead of
 * removing the computer through the machines model. What it then reads back is the primary
 * window's own state: list selection, filter and front session. The handlers must leave the shared
 * tabs alone, and stopping a window must take its handler away.
 */
#include "KestrowUI/App/AppModelMachineRemovals.h"

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Windows/WindowRegistry.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/MachineIDs.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace testing::appmodel;
using testing::mini;

TEST(AppModelMachineRemovals, EachWindowLetsGoOfTheRemovedComputerAndKeepsTheRest) {
    Fixture f;
    auto windows = f.twoRestoredWindows();
    auto& primary = windows.primary;
    EXPECT_TRUE(f.machines->removalHandlers.contains(primary->windowID.id));
    EXPECT_TRUE(f.machines->removalHandlers.contains(windows.second->windowID.id)) << "one handler per open window";

    const std::vector<std::string> tabs{"claude:local", "claude:m1@a1b2c3d4e5f60718", "claude:m2@a1b2c3d4e5f60718",
                                        "claude:b1@0000000000000002"};
    for (const auto& tab : tabs) {
        f.runner->record(SessionRunner::Running{key(tab), execution(ExecutionHost::Tmux{"s", tab})});
        primary->windowSessions().open(summaryOf(tab), false);
    }
    // The loop leaves the b1 tab opened last, so local is opened again to be in front, where the
    // first removal must leave it.
    primary->windowSessions().open(summaryOf("claude:local"), false);
    primary->windowSessions().listSelection.set({key("claude:local"), key("claude:m2@a1b2c3d4e5f60718"), key("claude:b1@0000000000000002")});
    SessionFilter onMini = primary->browser.filter();
    onMini.machine = MachineScope::of(mini);
    primary->browser.setFilter(onMini);

    const auto removeMini = [&] {
        // Iterates over a copy, so a handler that changes the registrations cannot invalidate the
        // loop.
        const auto handlers = f.machines->removalHandlers;
        for (const auto& [id, handler] : handlers) handler(mini);
    };
    removeMini();
    EXPECT_EQ(primary->windowSessions().listSelection.get(), (std::set<SessionKey>{key("claude:local"), key("claude:b1@0000000000000002")}));
    EXPECT_FALSE(primary->browser.filter().machine) << "the list shows every computer again";
    EXPECT_EQ(primary->windowSessions().openSession()->key, key("claude:local"));
    EXPECT_EQ(f.tabs().size(), tabs.size()) << "the shared tabs are the machines model's to change, once";

    // The m1 tab outlived the first removal, so it can come to the front and the handlers run
    // again, this time with the removed computer's session showing.
    primary->windowSessions().open(summaryOf("claude:m1@a1b2c3d4e5f60718"), false);
    removeMini();
    ASSERT_TRUE(primary->windowSessions().openSession());
    EXPECT_NE(primary->windowSessions().openSession()->machine(), std::optional<MachineID>(mini)) << "another tab comes to the front";

    windows.second->registryView()->stopWindow();
    EXPECT_FALSE(f.machines->removalHandlers.contains(windows.second->windowID.id));
}

}  // namespace
}  // namespace kestrow
