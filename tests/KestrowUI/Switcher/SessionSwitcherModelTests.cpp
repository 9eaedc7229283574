/*
 * Drives the session switcher's model over a real store, with a hand-moved clock in place of real
 * time. Typed text waits on that clock for the 120 ms debounce, is then searched for, and the hits
 * are published to results; entering or leaving a folder reloads the list without that wait. The
 * tests therefore follow one order: change something, wait for the sleeper, advance the clock,
 * wait for the loading flags to clear, then read what is shown. The fixture's destructor stops the
 * model and drains its sleepers and background threads before the store goes away.
 */
#include "KestrowUI/Switcher/SessionSwitcherModel.h"

#include "KestrowCore/Files/LocalSubfolders.h"
#include "KestrowUI/Base/InBackground.h"
#include "tests/KestrowUI/App/RealStore.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/SessionKeys.h"

#include <QCoreApplication>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

struct SwitcherFixture {
    RealStore real;
    std::shared_ptr<ManualAwaitableClock> timers = std::make_shared<ManualAwaitableClock>();
    // The 120 ms given here is the debounce that typed() advances by; the two have to change
    // together.
    std::shared_ptr<SessionSwitcherModel> switcher = std::make_shared<SessionSwitcherModel>(
        real.store, 25, 120ms, std::make_shared<LocalSubfolders>(1s), "/home/ann", timers);

    SwitcherFixture() {
        // The second argument is the time of last activity, so latest first reads alpha-new (30),
        // beta (20), alpha-old (10).
        real.addListed({discovered("alpha-old", 10), discovered("alpha-new", 30), discovered("beta", 20)});
    }
    // The order matters: stop first, then wait until nothing sleeps on the clock and no pool
    // thread is busy, then deliver what those threads posted. Otherwise late work could reach
    // members that are being destroyed.
    ~SwitcherFixture() {
        switcher->stop();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return timers->sleepers() == 0 && background::pool().activeThreadCount() == 0; }, 10000));
        QCoreApplication::processEvents();
    }
    // Gives the hits in published order, named by the part of the key after the provider, so
    // claude:beta reads beta.
    std::vector<std::string> shown() const {
        std::vector<std::string> ids;
        for (const auto& hit : switcher->results.get()) ids.push_back(hit.summary.key.identifier());
        return ids;
    }
    void settle() {
        // Loading the list and searching for text raise separate flags, and a step may use either,
        // so both must be down.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !switcher->isSearching.get() && !switcher->isLoadingList.get(); }, 10000));
    }
    // What is shown once `text` is typed and its debounce has passed.
    std::vector<std::string> typed(const std::string& text) {
        switcher->setQuery(text);
        // The clock may move only once the pass is asleep on it. A sleep that began after the
        // advance would count its 120 ms from the later time and never wake.
        EXPECT_TRUE(QTest::qWaitFor([&] { return timers->sleepers() == 1; }, 10000));
        timers->advance(std::chrono::milliseconds(120));
        settle();
        return shown();
    }
};

// Opening lists every session at once, latest first; typing waits for the debounce and a burst
// of keys asks the store once, for the last text; closing during the wait publishes nothing.
TEST(SessionSwitcherModel, OpensWithTheLatestSessionsAndSearchesTheLastTextTypedAfterTheDebounce) {
    SwitcherFixture f;
    f.switcher->start();
    // Read before any event is processed, so it shows that start returns at once and leaves the
    // loading to finish later.
    EXPECT_TRUE(f.switcher->isLoadingList.get());
    f.settle();
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"alpha-new", "beta", "alpha-old"}));
    EXPECT_EQ(f.switcher->selectedSession()->key.identifier(), "alpha-new");

    f.switcher->notice.set("The folder could not be made.");
    f.switcher->setQuery("be");
    f.switcher->setQuery("bet");
    f.switcher->setQuery("beta");
    EXPECT_FALSE(f.switcher->notice.get()) << "typing clears the notice";
    EXPECT_TRUE(f.switcher->isSearching.get());
    // Three texts were set, so three passes were begun. A count of one shows that be and bet were
    // cancelled and only beta is still waiting.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.timers->sleepers() == 1; }, 10000))
        << "each key cancels the pass waiting before it";
    EXPECT_EQ(f.shown().size(), 3u) << "nothing is asked before the debounce ends";
    f.timers->advance(120ms);
    f.settle();
    EXPECT_EQ(f.shown(), std::vector<std::string>{"beta"});

    f.switcher->setQuery("alpha");
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.timers->sleepers() == 1; }, 10000));
    f.switcher->stop();
    // One second is far beyond the debounce, so a pass that had survived stop would run now and
    // replace beta by the two alpha sessions.
    f.timers->advance(1s);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.shown(), std::vector<std::string>{"beta"}) << "a closed switcher publishes nothing";
    EXPECT_FALSE(f.switcher->isSearching.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.timers->sleepers() == 0; }, 10000));
    // The query was already alpha when the switcher stopped, so setting it again is no change and
    // puts nothing to sleep on the clock.
    f.switcher->setQuery("alpha");
    EXPECT_EQ(f.timers->sleepers(), 0u) << "the same text schedules no pass";
}

// A running session that has written no transcript is only among the window's tabs: the typed
// text finds it there, by its name or its folder, ahead of the store's hits; a tab the store
// knows is the store's to find, once.
TEST(SessionSwitcherModel, TypedTextFindsTheTabsTheStoreHasNoRowFor) {
    SwitcherFixture f;
    SessionSummary unwritten = summaryOf("claude:5b0c7d9e-unwritten");
    unwritten.displayName = "New Claude Code session";
    unwritten.workingDirectory = "/home/ann/work/s05/";
    unwritten.project = ProjectRef{"/home/ann/work/s05/"};
    SessionSummary other = summaryOf("codex:elsewhere");
    other.displayName = "Codex · starting";
    other.project = ProjectRef{"/home/ann/work/s06/"};
    // This tab's key is that of a session the store holds, while its name contains s05. If tabs
    // known to the store were searched as well, the S05 search below would list beta too.
    SessionSummary stored = summaryOf("claude:beta");
    stored.displayName = "s05 beta, as the tab names it";
    f.switcher->shownSessions = [&] { return std::vector<SessionSummary>{other, stored, unwritten}; };
    f.switcher->start();
    f.settle();
    EXPECT_EQ(f.shown().size(), 3u) << "without text the store's list alone";

    const auto found = [&](const std::string& text) { return f.typed(text); };
    EXPECT_EQ(found("S05"), std::vector<std::string>{"5b0c7d9e-unwritten"}) << "by its folder, in any case";
    EXPECT_EQ(found("new claude"), std::vector<std::string>{"5b0c7d9e-unwritten"}) << "by its name";
    EXPECT_EQ(found("beta"), std::vector<std::string>{"beta"}) << "a stored tab comes from the store, once";
    EXPECT_EQ(found("nothing like it"), std::vector<std::string>{});

    // Entering clears the query, so the text typed next is a change and schedules a pass. With the
    // old text kept, the second search for starting would wait for a sleeper that never comes.
    f.switcher->enter(ProjectRef{"/home/ann/work/s06/"});
    f.settle();
    EXPECT_EQ(found("starting"), std::vector<std::string>{"elsewhere"}) << "within the entered folder";
    f.switcher->enter(ProjectRef{"/home/ann/work/s07/"});
    f.settle();
    EXPECT_EQ(found("starting"), std::vector<std::string>{}) << "a tab of another folder";
}

// A tab whose folder went away while it ran has a row the store no longer lists or searches:
// the switcher still finds it among the tabs, by the words of its title in any order or by its
// folder, and once.
TEST(SessionSwitcherModel, AnOpenSessionWhoseFolderIsGoneIsFoundByItsTitle) {
    SwitcherFixture f;
    DiscoveredSession gone = discovered("s38", 40);
    gone.workingDirectory = std::filesystem::path("/home/ann/work/s38/");
    f.real.addListed({gone.withFolderMissing()}, {}, {{"s38", "task s38: tidy the parser"}});
    std::optional<SessionSummary> tab = f.real.store->session(gone.key);
    ASSERT_TRUE(tab);
    ASSERT_EQ(tab->availability, SessionAvailability::folderMissing);
    // Settles beforehand that the store gives nothing for this text, so the hits below can come
    // only from the tabs.
    ASSERT_TRUE(f.real.store->search("task s38", 25).empty()) << "the store hides a session whose folder is gone";
    tab->displayName = "task s38: tidy the parser";
    f.switcher->shownSessions = [&] { return std::vector<SessionSummary>{*tab}; };
    f.switcher->start();
    f.settle();

    const auto found = [&](const std::string& text) { return f.typed(text); };
    // The four texts try a phrase from the title, a word found in both the title and the folder,
    // two title words in reverse order, and a different case.
    for (const std::string text : {"task s38", "s38", "parser task", "TIDY"}) {
        EXPECT_EQ(found(text), std::vector<std::string>{"s38"}) << text;
    }
    // The word task is in the title and gamma is not, so matching on one word alone would wrongly
    // list the session.
    EXPECT_EQ(found("task gamma"), std::vector<std::string>{}) << "every word must be found";
}

// Entering a folder narrows the list to it and keeps the outside text for leaving again.
TEST(SessionSwitcherModel, EnteringAFolderNarrowsTheListAndLeavingItBringsTheTextBack) {
    SwitcherFixture f;
    f.switcher->start();
    f.settle();
    // This pass is still waiting for its debounce when the folder is entered. The clock is never
    // moved in this test, so the results after leaving show that the restored text is searched for
    // without a debounce.
    f.switcher->setQuery("alp");
    ProjectRef beta;
    beta.path = "/work/beta";
    f.switcher->enter(beta);
    EXPECT_EQ(f.switcher->query(), "");
    // The outside rows go at once, so they are not shown as the folder's own while its list is
    // loading.
    EXPECT_TRUE(f.switcher->results.get().empty());
    EXPECT_TRUE(f.switcher->isLoadingList.get());
    f.settle();
    EXPECT_EQ(f.shown(), std::vector<std::string>{"beta"});
    EXPECT_EQ(f.switcher->results.get().front().kind, SearchHit::Kind::location);
    EXPECT_EQ(f.switcher->folderInView(), std::optional<ProjectRef>(beta));

    f.switcher->leaveFolder();
    EXPECT_EQ(f.switcher->query(), "alp");
    EXPECT_FALSE(f.switcher->folder.get());
    f.settle();
    EXPECT_EQ(f.shown(), (std::vector<std::string>{"alpha-new", "alpha-old"}));
    f.switcher->leaveFolder();  // outside every folder: nothing
    EXPECT_EQ(f.timers->sleepers(), 0u);
}

TEST(SessionSwitcherModel, TheSelectionWrapsAroundTheRows) {
    SwitcherFixture f;
    f.switcher->start();
    f.settle();
    struct Step {
        bool next;
        int from;
        int to;
    };
    // With three rows the valid positions are 0 to 2. A position beyond them is first pulled back
    // to 2: next from 5 then wraps to 0, and previous from 5 gives 1.
    for (const Step& step : {Step{true, 2, 0}, Step{false, 0, 2}, Step{true, 0, 1}, Step{true, 5, 0}, Step{false, 5, 1}}) {
        f.switcher->selection.set(step.from);
        step.next ? f.switcher->selectNext() : f.switcher->selectPrevious();
        EXPECT_EQ(f.switcher->selection.get(), step.to) << (step.next ? "next from " : "previous from ") << step.from;
    }
    f.switcher->selection.set(3);
    EXPECT_FALSE(f.switcher->selectedSession()) << "a row beyond the list selects nothing";
    // Position 3 is one past the last row. It stays until the reloaded list arrives, which is why
    // the corrected 2 is awaited and not read at once.
    f.switcher->reload();
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.switcher->selection.get() == 2; }, 10000))
        << "a reload keeps the row, pulled back onto the list";
}

}  // namespace
}  // namespace kestrow::testing
