#pragma once

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Sessions/IndexStatus.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "KestrowUI/Windows/WindowRegistry.h"
#include "tests/KestrowUI/App/FakeSessionStore.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/ManualWallClock.h"
#include "tests/support/SessionKeys.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

// The window model's shared test fixture: a fake store, a manual clock, one open-session list,
// runner and machines shared by every model a test makes.
namespace kestrow::testing::appmodel {

using namespace std::chrono_literals;

// The tests' manual wall clock, standing where these tests have always started until a test moves it.
inline std::shared_ptr<ManualWallClock> stillWallClock() {
    return std::make_shared<ManualWallClock>(Date{std::chrono::milliseconds(1'000'000)});
}

using testing::key;
using testing::summaryOf;

inline Execution execution(ExecutionHost::Form host, ProviderID provider = ProviderID::claude, Date startedAt = Date{}) {
    Execution made{ExecutionID::random(), provider, "/work/", startedAt, false, std::nullopt, std::nullopt,
                   ExecutionHost{std::move(host)}};
    return made;
}

inline WindowID secondWindow() { return WindowID{*Uuid::parse("6f1c2d3e-4a5b-4c6d-8e9f-0a1b2c3d4e5f"), std::nullopt}; }

// An agent that is there and runs, of no version or capability a test cares about.
inline const ProviderAvailability usableAgent = ProviderAvailability::usable("/bin/agent", "1.0", {});

struct Fixture {
    std::shared_ptr<testing::FakeSessionStore> store = std::make_shared<testing::FakeSessionStore>();
    std::shared_ptr<ManualAwaitableClock> timers = std::make_shared<ManualAwaitableClock>();
    std::shared_ptr<OpenSessions> openSessions = std::make_shared<OpenSessions>();
    std::shared_ptr<SessionRunner> runner = std::make_shared<SessionRunner>();
    std::shared_ptr<MachinesModel> machines = std::make_shared<MachinesModel>();
    std::shared_ptr<ManualWallClock> wallClock = stillWallClock();
    // Handed to every model made; none by default (folding on, fading off).
    std::shared_ptr<AppSettings> settings;
    // The terminal themes handed to every model made; none by default.
    std::shared_ptr<ThemeModel> themes;
    // The index's first pass, handed to every model made; none by default (counted as settled).
    std::shared_ptr<IndexStatus> indexStatus;

    // The models are gone by now (test locals end first); their cancelled saves still have to
    // wake from the clock and end, or their coroutines would outlive the test.
    // Reads under way on the pool deliver at a later turn of the loop, and end there.
    ~Fixture() {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return timers->sleepers() == 0 && background::pool().activeThreadCount() == 0; }, 10000));
        // A cancelled task's answer may take a few turns to unwind (each resumption can post the
        // next): deliver until nothing more is posted, as the application does at exit.
        for (int round = 0; round < 8; ++round) {
            EXPECT_TRUE(QTest::qWaitFor([] { return background::pool().activeThreadCount() == 0; }, 10000));
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    std::shared_ptr<AppModel> model(WindowID window = WindowID::primary(), bool withRunner = true) {
        AppModel::Services services{store, withRunner ? runner : nullptr, wallClock,
                                    timers, std::move(window), openSessions, nullptr, machines};
        services.settings = settings;
        services.themes = themes;
        services.indexStatus = indexStatus;
        return AppModel::make(std::move(services));
    }
    // Restored, and start-up's reads of the store done, so a test that holds the store next holds
    // only what it asks for itself.
    static void restored(const std::shared_ptr<AppModel>& model) {
        const auto fake = std::dynamic_pointer_cast<testing::FakeSessionStore>(model->store);
        const int favouritesReads = fake ? fake->uiStateReads(UserProjects::favoritesKey) : 0;
        model->start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->recordRestore().hasRestored.get(); }, 10000));
        if (fake) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return fake->uiStateReads(UserProjects::favoritesKey) > favouritesReads; }, 10000))
                << "the projects' first load never read its note";
        }
    }
    // The primary window and a second one in one registry, both restored.
    struct TwoWindows {
        std::shared_ptr<WindowRegistry> registry;
        std::shared_ptr<AppModel> primary;
        std::shared_ptr<AppModel> second;
    };
    TwoWindows twoRestoredWindows() {
        TwoWindows windows{std::make_shared<WindowRegistry>(), model(), model(secondWindow())};
        windows.registry->add(windows.primary->registryView());
        windows.registry->add(windows.second->registryView());
        restored(windows.primary);
        restored(windows.second);
        return windows;
    }
    std::vector<std::string> tabs() const {
        std::vector<std::string> keys;
        for (const auto& tab : openSessions->sessions.get()) keys.push_back(tab.key.rawValue());
        return keys;
    }
};


}  // namespace kestrow::testing::appmodel
