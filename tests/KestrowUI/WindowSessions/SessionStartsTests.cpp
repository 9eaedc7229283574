/*
 * Checks how provisionalSummary derives a display name and a project from a key, a folder and a
 * provider.
 */
#include "KestrowUI/WindowSessions/SessionStarts.h"

#include "tests/support/SessionKeys.h"

#include <gtest/gtest.h>

namespace kestrow::testing::sessionstarts {
namespace {

TEST(SessionStarts, AProvisionalSummaryNamesTheLaunchAndTakesTheFolderAsItsProject) {
    const auto launch = SessionKey::launch(ExecutionID::random(), std::nullopt);
    const auto made = SessionStarts::provisionalSummary(launch, "/src/web", ProviderID::codex, Date{}, std::nullopt);
    EXPECT_EQ(made.displayName, "Codex \u00B7 starting");
    ASSERT_TRUE(made.project);
    EXPECT_EQ(made.project->path, "/src/web");
    EXPECT_FALSE(made.project->machine);
    EXPECT_FALSE(made.project->isMissing);
    // An ordinary session key with the Claude provider reads as a new session, where the launch
    // key with the Codex provider above reads as starting.
    EXPECT_EQ(SessionStarts::provisionalSummary(key("claude:x"), "/", ProviderID::claude, Date{}, {}).displayName,
              "New Claude Code session");
}

}  // namespace
}  // namespace kestrow::testing::sessionstarts
