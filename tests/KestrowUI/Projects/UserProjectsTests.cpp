#include "KestrowUI/Projects/UserProjects.h"

#include "tests/KestrowCore/Store/StoreTestSupport.h"
#include "tests/KestrowUI/App/FakeSessionStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualAwaitableClock.h"

#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QTest>

#include <algorithm>

namespace kestrow::testing {
namespace {

UserProject named(const std::string& id, const std::string& name, bool archived = false) {
    UserProject project{UserProjectID{id}, name};
    if (archived) project.archivedAt = at(5);
    return project;
}

bool logged(const LogCapture& log, const std::string& start) {
    const auto messages = log.messages();
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) { return m.starts_with(start); });
}

// Names are looked up over every project, archived ones too, as the store's uniqueness rule
// (letter case aside) counts them.
TEST(UserProjects, NamesCountArchivedProjectsAndFreeNamesNumberFromTwo) {
    UserProjects projects;
    projects.projects.set({named("a", "Notes"), named("b", "notes 2"), named("c", "Old", true), named("d", "Web")});

    struct Case {
        std::string base;
        std::string free;
    };
    for (const auto& c : {Case{"Notes", "Notes 3"}, Case{"Old", "Old 2"}, Case{"Fresh", "Fresh"}, Case{"WEB", "WEB 2"}}) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(projects.freeName(c.base), c.free);
    }

    EXPECT_TRUE(projects.isNameTaken("old")) << "an archived project keeps its name";
    EXPECT_FALSE(projects.isNameTaken("Web", UserProjectID{"d"})) << "a project's own name, renaming it";
    EXPECT_TRUE(projects.isNameTaken("Web", UserProjectID{"a"}));
    EXPECT_FALSE(projects.isNameTaken("Notes 3"));

    EXPECT_EQ(projects.name(UserProjectID{"c"}), "Old");
    EXPECT_EQ(projects.name(UserProjectID{"gone"}), std::nullopt);
    ASSERT_EQ(projects.archived().size(), 1u);
    EXPECT_EQ(projects.archived().front().name, "Old");
    EXPECT_EQ(projects.active().size(), 3u);
}

// Two windows starting at once apply the folder rules and read the projects once; a failed
// application is logged and the read goes on.
TEST(UserProjects, LoadingTwiceAtOnceAppliesTheFolderRulesAndReadsOnce) {
    auto store = std::make_shared<FakeSessionStore>();
    store->saveUserProject(named("a", "Notes"));
    store->failFolderRules = true;
    auto clock = std::make_shared<ManualAwaitableClock>();
    UserProjects projects(store, clock);
    LogCapture log;

    auto first = projects.load();
    auto second = projects.load();
    QCoro::waitFor(second);
    QCoro::waitFor(first);
    EXPECT_EQ(store->folderRuleApplications, 1);
    EXPECT_EQ(store->projectReads, 1);
    EXPECT_EQ(projects.all().size(), 1u);
    EXPECT_TRUE(logged(log, "projects' folders were not applied"));
    QCoro::waitFor(projects.load());
    EXPECT_EQ(store->projectReads, 1);
}

// A store that cannot answer at start does not leave the list empty for the run: the read is
// tried again after 2 s, then 4 s, until it answers; then it stops.
TEST(UserProjects, AFailedFirstReadIsTriedAgainOnTheClockUntilItAnswers) {
    auto store = std::make_shared<FakeSessionStore>();
    store->saveUserProject(named("a", "Notes"));
    store->failProjectReads = 2;
    auto clock = std::make_shared<ManualAwaitableClock>();
    LogCapture log;
    {
        UserProjects projects(store, clock);
        QCoro::waitFor(projects.load());
        EXPECT_TRUE(projects.all().empty());
        EXPECT_TRUE(logged(log, "projects would not load"));

        clock->advance(std::chrono::milliseconds(1999));
        EXPECT_EQ(store->projectReads, 1);
        clock->advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->projectReads == 2; }, 10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock->sleepers() == 1; }, 10000));
        clock->advance(std::chrono::seconds(3));
        EXPECT_EQ(store->projectReads, 2) << "the second wait is twice as long";
        clock->advance(std::chrono::seconds(1));
        ASSERT_TRUE(QTest::qWaitFor([&] { return projects.all().size() == 1; }, 10000));
        EXPECT_TRUE(QTest::qWaitFor([&] { return clock->sleepers() == 0; }, 10000));
        EXPECT_EQ(store->projectReads, 3);

        store->failProjectReads = 1;
    }
    int reads = 0;
    {
        UserProjects again(store, clock);
        QCoro::waitFor(again.load());
        ASSERT_TRUE(QTest::qWaitFor([&] { return clock->sleepers() == 1; }, 10000));
        reads = store->projectReads;
    }
    // A list going before its retry ends the retry with it: the sleep unwinds and nothing reads.
    EXPECT_TRUE(QTest::qWaitFor([&] { return clock->sleepers() == 0; }, 10000));
    clock->advance(std::chrono::seconds(60));
    QCoreApplication::processEvents();
    EXPECT_EQ(store->projectReads, reads);
}

// The count the conversion of the favourite folders left is a decimal integer above 0, or no
// note at all; "Got it" hides it at once and removes it, so the next start shows nothing.
TEST(UserProjects, TheFavouritesCountIsAPositiveDecimalAndGotItForgetsIt) {
    struct Case {
        std::string stored;
        std::optional<int> count;
    };
    for (const auto& c : {Case{"3", 3}, Case{"+3", 3}, Case{"0", std::nullopt}, Case{"-2", std::nullopt},
                          Case{" 3", std::nullopt}, Case{"3 ", std::nullopt}, Case{"three", std::nullopt},
                          Case{"", std::nullopt}, Case{"+", std::nullopt}, Case{"+-3", std::nullopt},
                          Case{"99999999999", std::nullopt}}) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(UserProjects::favoritesCount(c.stored), c.count);
    }

    auto store = std::make_shared<FakeSessionStore>();
    const std::string stored = "2";
    store->setUIState(Bytes(stored.begin(), stored.end()), UserProjects::favoritesKey);
    {
        UserProjects projects(store);
        QCoro::waitFor(projects.load());
        EXPECT_EQ(projects.fromFavorites.get(), 2);
        projects.dismissFavoritesNote();
        EXPECT_EQ(projects.fromFavorites.get(), std::nullopt) << "hidden at once";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !store->uiState(UserProjects::favoritesKey); }, 10000));
    }
    UserProjects nextStart(store);
    QCoro::waitFor(nextStart.load());
    EXPECT_EQ(nextStart.fromFavorites.get(), std::nullopt);

    // A count that cannot be read shows no note and stops nothing else.
    store->setUIState(Bytes(stored.begin(), stored.end()), UserProjects::favoritesKey);
    store->failRowReads = true;
    UserProjects unreadable(store);
    QCoro::waitFor(unreadable.load());
    EXPECT_EQ(unreadable.fromFavorites.get(), std::nullopt);
    store->failRowReads = false;
}

}  // namespace
}  // namespace kestrow::testing
