/*
 * Puts the question about sharing usage counts through appearing windows, the updater's prompt and
 * quit holds. The helper gives the updater the same in-memory store the test holds, so an earlier
 * answer can be planted there and a new one read back. Windows and quits are reported to the
 * question directly, while the state of automatic checks and of the prompt reaches it through the
 * updater.
 */
#include "KestrowUI/Updates/UsageQuestion.h"

#include "KestrowUI/Updates/AppUpdates.h"
#include "KestrowUI/Usage/UsageCounters.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

// The store is shared, not handed over for good: the caller's own pointer still sees what is
// written through the updater. A copy counts as unable to update itself once unavailableBecause
// holds a reason.
std::shared_ptr<AppUpdates> updater(std::shared_ptr<UserDefaults> defaults, bool available) {
    AppUpdates::Keeping keeping;
    keeping.defaults = std::move(defaults);
    AppUpdates::Availability availability;
    if (!available) availability.unavailableBecause = "built here";
    return std::make_shared<AppUpdates>(AppUpdates::Copy{}, availability, AppUpdates::Connection{}, std::move(keeping));
}

const WindowID first{Uuid::random()};
const WindowID second{Uuid::random()};

// Only the first window of a run is considered, and only for a copy that updates itself, checks
// automatically and was never answered.
TEST(UsageQuestion, IsAskedInTheFirstWindowOnlyWhenItMayBe) {
    struct Case {
        const char* name;
        bool available;
        bool checks;
        bool answeredBefore;
        bool asked;
    };
    const std::vector<Case> cases{
        {"may be asked", true, true, false, true},
        {"cannot update itself", false, true, false, false},
        {"checks are off", true, false, false, false},
        {"answered in an earlier run", true, true, true, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        if (each.answeredBefore) defaults->set(UsageCounters::questionAnsweredKey, true);
        auto updates = updater(defaults, each.available);
        updates->setChecksAutomatically(each.checks);
        UsageQuestion question(updates);
        question.windowAppeared(first);
        EXPECT_EQ(question.isUp(first), each.asked);
        // Checks go on in each case, so where the copy can update and was never answered, only
        // coming second can refuse the second window.
        updates->setChecksAutomatically(true);
        question.windowAppeared(second);
        EXPECT_FALSE(question.isUp(second)) << "a later window never gets it";
        if (!each.asked) {
            EXPECT_FALSE(question.isUp(first)) << "nor does turning checks on later";
        }
    }
}

// A question not yet shown waits while the updater's prompt is up or a quit is asked; once shown
// it stays up through both; an answer here or in the settings takes it down and is kept.
TEST(UsageQuestion, WaitsUntilShownThenStaysUntilAnswered) {
    for (const bool inSettings : {false, true}) {
        SCOPED_TRACE(inSettings ? "answered in the settings" : "answered in the question");
        auto defaults = std::make_shared<InMemoryUserDefaults>();
        auto updates = updater(defaults, true);
        UsageQuestion question(updates);
        updates->updaterShows(true);
        question.windowAppeared(first);
        EXPECT_FALSE(question.isUp(first));
        updates->updaterShows(false);
        EXPECT_TRUE(question.isUp(first));
        question.setHeldForQuit(true);
        EXPECT_FALSE(question.isUp(first));
        question.setHeldForQuit(false);
        // Tells the question that it is now on screen. Without this call the next hold would take
        // it down, as the hold just before did.
        question.setHasGoneUp(true);
        question.setHeldForQuit(true);
        updates->updaterShows(true);
        EXPECT_TRUE(question.isUp(first)) << "already up";
        if (inSettings) {
            updates->usage()->setSharingFromSettings(true);
        } else {
            question.answer(true);
            EXPECT_FALSE(question.window());
        }
        EXPECT_FALSE(question.isUp(first));
        // Both ways of answering must end alike: sharing is on, and the store holds the answer as
        // well as the fact that one was given.
        EXPECT_TRUE(updates->usage()->sharing.get());
        EXPECT_EQ(defaults->boolean(UsageCounters::questionAnsweredKey), std::optional<bool>(true));
        EXPECT_EQ(defaults->boolean(UsageCounters::shareDetailsKey), std::optional<bool>(true));
    }
}

}  // namespace
}  // namespace kestrow
