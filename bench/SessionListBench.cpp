// The sidebar over the 10,000-session corpus: how long a committed change takes to reach the
// drawn list, beside the store's own listing time, and how fast the list scrolls (offscreen).
// The same way through a window's own sidebar, whose model folds the sessions not used lately
// and answers every render's questions about them.
#include "bench/StoreCorpus.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/App/SessionSidebar.h"
#include "KestrowUI/Sessions/GroupArchive.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/SessionListView.h"
#include "tests/support/ManualAwaitableClock.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace {

using namespace kestrow;

class BenchHost final : public SessionListHost {
public:
    std::set<SessionKey> listSelection() const override { return selection; }
    void setListSelection(std::set<SessionKey> keys) override { selection = std::move(keys); }
    std::vector<SessionSummary> selectedSessions() const override { return {}; }
    void archive(const std::vector<SessionSummary>&, const std::optional<std::string>&) override {}
    void unarchive(const std::vector<SessionSummary>&, const std::optional<std::string>&) override {}
    std::set<SessionKey> selection;
};

SessionFilter sidebarFilter() {
    SessionFilter filter;
    filter.pinnedFirst = true;
    return filter;
}

std::shared_ptr<SessionStore> corpusStore() {
    auto& corpus = bench::loadedCorpus();
    return std::shared_ptr<SessionStore>(std::shared_ptr<SessionStore>(), corpus.store.get());
}

void storeListing(benchmark::State& state) {
    auto store = corpusStore();
    for (auto _ : state) benchmark::DoNotOptimize(store->sessions(sidebarFilter()));
}

struct Sidebar {
    std::shared_ptr<SessionStore> store = corpusStore();
    std::shared_ptr<ManualAwaitableClock> timers = std::make_shared<ManualAwaitableClock>();
    BenchHost host;
    GroupArchiver archiver{{store, timers, nullptr, nullptr}};
    SessionBrowserModel browser{store, sidebarFilter(), false, timers};
    SessionListView view{host, browser, archiver};

    Sidebar() {
        view.resize(320, 900);
        view.show();
        browser.start();
        while (browser.rows().empty()) QApplication::processEvents(QEventLoop::AllEvents, 5);
        QApplication::processEvents();
    }
};

// The store's own listing of the same list, timed after each commit's way to the list (outside
// the benchmark's own figure), so that both are measured under the same load of the machine:
// the counters are the mean of each and what the list adds to the listing. The listing is the
// faster of two in a row: the first may still meet the window's other lists reading the commit.
class ListingBeside {
public:
    explicit ListingBeside(std::shared_ptr<SessionStore> store) : store_(std::move(store)) {}

    void startCommit() { commit_.start(); }
    void endCommit(benchmark::State& state) {
        sidebarNanoseconds_ += commit_.nsecsElapsed();
        state.PauseTiming();
        qint64 fastest = std::numeric_limits<qint64>::max();
        for (int time = 0; time < 2; ++time) {
            QElapsedTimer listing;
            listing.start();
            benchmark::DoNotOptimize(store_->sessions(sidebarFilter()));
            fastest = std::min(fastest, listing.nsecsElapsed());
        }
        listingNanoseconds_ += fastest;
        ++commits_;
        state.ResumeTiming();
    }
    void report(benchmark::State& state) const {
        if (commits_ == 0) return;
        const double sidebar = static_cast<double>(sidebarNanoseconds_) / 1e6 / commits_;
        const double listing = static_cast<double>(listingNanoseconds_) / 1e6 / commits_;
        state.counters["sidebar_ms"] = sidebar;
        state.counters["listing_ms"] = listing;
        state.counters["added_percent"] = 100 * (sidebar - listing) / listing;
    }

private:
    std::shared_ptr<SessionStore> store_;
    QElapsedTimer commit_;
    qint64 sidebarNanoseconds_ = 0;
    qint64 listingNanoseconds_ = 0;
    int commits_ = 0;
};

// From a store write that pins one session to the drawn list showing it pinned.
void commitToSidebar(benchmark::State& state) {
    Sidebar sidebar;
    ListingBeside beside(sidebar.store);
    bool pinned = true;
    std::optional<SessionKey> last;
    std::size_t pick = 1;
    for (auto _ : state) {
        // Pin a listed, unpinned session (a thread's other segments are not listed); then unpin it.
        const auto& rows = sidebar.browser.rows();
        SessionKey key = pinned ? rows[rows.size() - 1 - pick++].key : *last;
        last = key;
        beside.startCommit();
        sidebar.store->setPinned(pinned, key);
        auto shows = [&] {
            for (const auto& row : sidebar.browser.rows()) {
                if (row.key == key) return row.isPinned == pinned;
            }
            return false;
        };
        while (!shows()) QApplication::processEvents(QEventLoop::AllEvents, 1);
        QApplication::processEvents();  // the list's own render of the new groups
        sidebar.view.list().viewport()->repaint();
        beside.endCommit(state);
        pinned = !pinned;
    }
    beside.report(state);
}

// A window's sidebar over the corpus, once the model has settled which sessions are earlier.
struct WindowSidebar {
    std::shared_ptr<SessionStore> store = corpusStore();
    std::shared_ptr<AppModel> model = AppModel::make(
        AppModel::Services{store, std::make_shared<SessionRunner>(), std::make_shared<SystemWallClock>(),
                           std::make_shared<TimerAwaitableClock>(), WindowID::primary(), std::make_shared<OpenSessions>(),
                           nullptr, nullptr});
    SessionSidebar sidebar{model};

    WindowSidebar() {
        sidebar.resize(320, 900);
        sidebar.show();
        model->start();
        while (!model->sessionList().settledTiers.get() || sidebar.list().model().rowCount() == 0) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // With nothing in front and nothing running every folder draws folded, and a pin in a
        // folded folder would draw no row: the folders are opened, as a person would.
        for (const auto& group : model->browser.groups()) model->sessionList().setExpanded(true, group);
        QApplication::processEvents();
    }

    // A drawn session row, counted from the bottom of the drawn rows.
    std::optional<SessionKey> drawnSession(std::size_t fromBottom) const {
        const auto& list = sidebar.list().model();
        for (int row = list.rowCount() - 1; row >= 0; --row) {
            const auto* session = list.sessionAt(row);
            if (session && !session->isPinned && fromBottom-- == 0) return session->key;
        }
        return std::nullopt;
    }
};

void windowCommitToSidebar(benchmark::State& state) {
    WindowSidebar window;
    ListingBeside beside(window.store);
    bool pinned = true;
    std::optional<SessionKey> last;
    std::size_t pick = 1;
    auto& list = window.sidebar.list().model();
    for (auto _ : state) {
        const auto key = pinned ? window.drawnSession(pick++) : last;
        if (!key) {
            state.SkipWithError("no drawn session to pin");
            return;
        }
        last = key;
        beside.startCommit();
        window.store->setPinned(pinned, *key);
        auto shows = [&] {
            const auto row = list.rowOf(*key);
            return row && list.sessionAt(*row)->isPinned == pinned;
        };
        while (!shows()) QApplication::processEvents(QEventLoop::AllEvents, 1);
        QApplication::processEvents();
        window.sidebar.list().list().viewport()->repaint();
        beside.endCommit(state);
        pinned = !pinned;
    }
    beside.report(state);
}

// The parts of a commit's way to the drawn list, each alone: grouping the store's new list by
// folder, and the list taking the new groups and painting them.
void regrouping(benchmark::State& state) {
    Sidebar sidebar;
    const SessionList rows = sidebar.browser.rows();
    for (auto _ : state) benchmark::DoNotOptimize(ProjectGroup::group(rows));
}

void listTakingNewGroups(benchmark::State& state) {
    Sidebar sidebar;
    auto groups = sidebar.browser.groups();
    auto& model = sidebar.view.model();
    for (auto _ : state) {
        // One session of the largest group moves to its top, as a pin does.
        auto largest = std::max_element(groups.begin(), groups.end(), [](const ProjectGroup& a, const ProjectGroup& b) {
            return a.sessions.size() < b.sessions.size();
        });
        // The rows stay the browser's (it outlives the loop), in a rotated order.
        std::vector<const SessionSummary*> order;
        for (const auto& session : largest->sessions) order.push_back(&session);
        std::rotate(order.begin(), order.end() - 1, order.end());
        largest->sessions = ListedSessions(SessionList(), std::move(order));
        model.setGroups(groups);
        QApplication::processEvents();
        sidebar.view.list().viewport()->repaint();
    }
}

// Scrolls through every row a screenful at a time, painting each screen.
void scrolling(benchmark::State& state) {
    Sidebar sidebar;
    auto& list = sidebar.view.list();
    double frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto* bar = list.verticalScrollBar();
        bar->setValue(0);
        QElapsedTimer timer;
        timer.start();
        for (int value = 0; value <= bar->maximum(); value += bar->pageStep() / 4) {
            bar->setValue(value);
            list.viewport()->repaint();
            ++frames;
        }
        seconds += static_cast<double>(timer.nsecsElapsed()) / 1e9;
    }
    state.counters["frames_per_second"] = frames / seconds;
    state.counters["rows"] = sidebar.view.model().rowCount();
}

BENCHMARK(storeListing)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(commitToSidebar)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(windowCommitToSidebar)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(regrouping)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(listTakingNewGroups)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(scrolling)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
