// Switching between the tabs of two running sessions in a real main window: the time from the
// click on the other tab until that session's terminal has been painted, beside the time the
// terminal takes to repaint itself in place. The goal is a switch within one frame (16.7 ms) of
// the terminal's own repaint.
//
// Both sessions are programs held by a private tmux server of the bench's own, each having drawn
// a full screen of text; the window is 1440 by 900 with the session list hidden. The first few
// switches are not counted (fonts and glyph caches warm up).
#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Window/SessionTab.h"

#include "bench/HostingSetting.h"
#include "bench/MainThread.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMouseEvent>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace kestrow;

// Rounds 0 to 4 run like the others but go unrecorded, and rounds 5 to 44 give the 40 measured
// values, 20 for each tab since the target alternates.
constexpr int warmUp = 5;
constexpr int measured = 40;
constexpr double frameMilliseconds = 1000.0 / 60;

// Takes the values by copy because sorting reorders them, and run() still needs its own vectors.
// At least one value is required. With an even count it averages the two in the middle: for 40
// values, those at indexes 19 and 20.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Polls the condition between turns of the event loop, since painting, timers and terminal output
// are handled in this same thread. The condition is tested first, so one that already holds
// returns without handling any event. The limit is checked only between turns, so a long turn can
// overrun it. False means the time ran out, and run() turns that into an exception.
bool waitUntil(const std::function<bool()>& condition, int limitMilliseconds = 10000) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > limitMilliseconds) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Sends a press and a release straight to the widget at its centre, without going through the
// window system. Both are delivered synchronously, so the widget's handlers have run by the time
// this returns. What those handlers post or schedule still needs the event loop.
void click(QWidget& widget) {
    const QPointF centre = QRectF(widget.rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, widget.mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // By the time of a release the left button is no longer held, hence no button in the state of
    // held buttons.
    QMouseEvent release(QEvent::MouseButtonRelease, centre, widget.mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
    QApplication::sendEvent(&widget, &release);
}

// Returns the first tab below the window whose display name contains the text, or null when there
// is none. A part of the name is enough as long as it fits one session only, as "Tidy" and "Port"
// do here.
SessionTab* tabOf(QWidget& window, const std::string& name) {
    for (auto* tab : window.findChildren<SessionTab*>()) {
        if (tab->facts().session.displayName.find(name) != std::string::npos) return tab;
    }
    return nullptr;
}

// Builds the sessions, waits until both terminals and both tabs are there, then times the
// switches. Returns 0 when the goal is met and 1 when it is not; a setup step or a paint that
// times out throws instead, so no figure comes from a half-built window.
int run() {
    bench::Setting setting;
    // The word "drawn" comes after the 60 lines and appears in none of them, so seeing it means
    // the text before it has arrived. The sleep keeps the program running, and with it the
    // session, while the switches are timed.
    const auto screenful = setting.script("screen.sh", "i=0; while [ $i -lt 60 ]; do echo \"line $i of a screen full of "
                                                       "build output, long enough to fill the width of the terminal\"; "
                                                       "i=$((i+1)); done; echo drawn; exec sleep 600");
    TimerAwaitableClock clock;
    TerminalViewRegistry registry(QGuiApplication::clipboard(), clock);
    SessionRunner::Collaborators collaborators;
    // The runner gets bare pointers to the registry and the clock. Both are declared before the
    // runner and the model, so they are destroyed after them.
    collaborators.terminals = &registry;
    collaborators.clock = &clock;
    auto runner = std::make_shared<SessionRunner>(collaborators);

    // The process id in the name keeps two benches running at once from sharing a database.
    const std::filesystem::path database = std::filesystem::temp_directory_path() /
                                           ("moorwick-tab-bench-" + std::to_string(::getpid()) + ".sqlite");
    auto wallClock = std::make_shared<SystemWallClock>();
    auto store = std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(database), wallClock);
    auto timers = std::make_shared<TimerAwaitableClock>();
    auto model = AppModel::make(AppModel::Services{store, runner, wallClock, timers, WindowID::primary(),
                                                   std::make_shared<OpenSessions>(), nullptr, nullptr});

    std::vector<SessionSummary> sessions;
    std::vector<KestrowTerminalView*> views;
    for (const char* name : {"Tidy the parser", "Port the cache"}) {
        // One key goes into both the runner's record and the summary that is opened later, which
        // ties the tab to the program already running. The views are collected in the same order
        // as the sessions, so index 0 is "Tidy the parser" in both vectors.
        const SessionKey key = SessionKey::session(ProviderID::claude, Uuid::random().lowercaseText());
        const ExecutionID id = ExecutionID::random();
        const Execution execution = setting.manager().launch(setting.spec(screenful), ProviderID::claude, id, key);
        runner->record(SessionRunner::Running{key, execution, name});
        views.push_back(registry.view(id, setting.manager().io(id), std::nullopt, false));
        SessionSummary summary{key};
        summary.displayName = name;
        sessions.push_back(summary);
    }

    QMainWindow frame;
    frame.setCentralWidget(new RootView(model->rootViewHost(), &registry, &frame));
    frame.resize(1440, 900);
    frame.show();
    model->start();
    // The sidebar and the tabs are changed only after the restore reports that it is done, so they
    // come on top of the state it leaves.
    if (!waitUntil([&] { return model->recordRestore().hasRestored.get(); })) throw std::runtime_error("the window did not restore");
    model->panes().sidebarVisible.set(false);
    for (const auto& session : sessions) model->windowSessions().open(session, true);
    const auto drawn = [](KestrowTerminalView* view) {
        for (const auto& line : view->snapshot().lines) {
            if (line.text.find("drawn") != std::string::npos) return true;
        }
        return false;
    };
    // Both programs must have finished drawing before any timing, or late output could raise a
    // paint count and pass for the paint of a switch.
    if (!waitUntil([&] { return drawn(views[0]) && drawn(views[1]); })) throw std::runtime_error("the programs drew nothing");
    if (!waitUntil([&] { return tabOf(frame, "Tidy") && tabOf(frame, "Port"); })) throw std::runtime_error("no tabs");

    std::vector<double> switches;
    std::vector<double> repaints;
    for (int round = 0; round < warmUp + measured; ++round) {
        const std::size_t to = static_cast<std::size_t>(round % 2);
        KestrowTerminalView* view = views[to];
        // Looked up again in each round, before the timer starts, so the search is not part of the
        // measured time and no tab pointer is kept from one round to the next.
        SessionTab* tab = tabOf(frame, to == 0 ? "Tidy" : "Port");
        // Paints still pending from the round before are handled here, so that they are not
        // counted after paintsBefore is read.
        QApplication::processEvents();
        const int paintsBefore = view->paintCount();
        QElapsedTimer timer;
        timer.start();
        click(*tab);
        // Visibility alone is not enough, since a widget can be shown before it is painted; the
        // count must also have risen since the click.
        if (!waitUntil([&] { return view->isVisible() && view->paintCount() > paintsBefore; })) {
            throw std::runtime_error("the other terminal was never painted");
        }
        const double switched = timer.nsecsElapsed() / 1e6;
        // Clears what the switch left queued before the second timing. The repaint() call then
        // paints at once, without waiting for the event loop, so the timer covers the paint
        // itself.
        QApplication::processEvents();
        timer.restart();
        view->repaint();
        const double repainted = timer.nsecsElapsed() / 1e6;
        if (round >= warmUp) {
            switches.push_back(switched);
            repaints.push_back(repainted);
        }
    }

    const double switchMedian = median(switches);
    const double repaintMedian = median(repaints);
    std::printf("tab switch between two running sessions, median of %d (ms): until the new terminal is painted %.2f "
                "(slowest %.2f); the terminal's own repaint %.2f\n",
                measured, switchMedian, *std::max_element(switches.begin(), switches.end()), repaintMedian);
    // With a repaint median of 4.0 ms, for example, a switch median of up to about 20.7 ms meets
    // the goal. The slowest switch is printed but does not decide the result.
    const bool met = switchMedian <= repaintMedian + frameMilliseconds;
    std::printf("within one frame (%.1f ms) of the terminal's own repaint: %s\n", frameMilliseconds, met ? "met" : "NOT met");

    frame.hide();
    for (const auto& session : sessions) {
        // The programs would otherwise sleep on for up to ten minutes. A session without a running
        // record is skipped.
        if (const auto record = runner->runningRecord(session.key)) setting.manager().stop(record->execution.id, StopMode::kill);
    }
    std::error_code ignored;
    // SQLite can keep a write-ahead log and a shared-memory file beside the database. The error
    // code overload keeps a file that is not there from throwing and so changing the bench's
    // result.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database.string() + suffix, ignored);
    return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    return kestrow::bench::offscreenBenchMain(argc, argv, "tab switch bench", run);
}
