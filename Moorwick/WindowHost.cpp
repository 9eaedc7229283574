/*
 * Builds the application's main windows over one shared set of services. make reads the saved
 * window state, then the constructor creates the registry and gives it makeModel as its factory.
 * rootView later asks the registry for a window's model, puts a view and sidebar over it, and ties
 * the frame, menus and closing back to the registry. The sidebar's list host and undo stack are
 * shared by the sheets, tabs and menus of that window. On quit, the registry held by the quit
 * guard's work is written out.
 */
#include "Moorwick/WindowHost.h"

#include "KestrowUI/Settings/UsageQuestionSheet.h"

#include "KestrowCore/Remote/RemoteMachines.h"
#include "KestrowCore/Services/CoreServices.h"
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/App/AppModelSessionListHost.h"
#include "KestrowUI/App/SessionSidebar.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/OpenSessionsHolds.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Window/SessionSheets.h"
#include "KestrowUI/Window/TabStrip.h"
#include "KestrowUI/Windows/MenuBar.h"
#include "KestrowUI/Windows/WindowFrameKeeper.h"
#include "KestrowUI/Windows/WindowRegistry.h"
#include "Moorwick/LaunchMetrics.h"
#include "Moorwick/MainWindow.h"
#include "Moorwick/QuitGuard.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

namespace kestrow {

// Defaulted here because the unique_ptr to OpenSessionsHolds needs the complete type to delete it,
// and the header only declares it.
WindowHost::~WindowHost() = default;

// A constructor cannot co_await, so both stored answers are fetched here first. The parameters are
// taken by value and live in the coroutine frame across the suspensions; parts is moved from only
// in the last statement.
QCoro::Task<std::shared_ptr<WindowRegistering>> WindowHost::make(BootstrapSteps::AppWide parts,
                                                                 std::shared_ptr<const WallClock> clock) {
    std::shared_ptr<SessionStore> store = parts.services->store();
    std::vector<WindowID> reopening = co_await WindowRegistry::savedWindows(store);
    const bool primaryClosed = co_await WindowRegistry::primaryWasClosed(store);
    co_return std::make_shared<WindowHost>(std::move(parts), std::move(clock), std::move(reopening), primaryClosed);
}

WindowHost::WindowHost(BootstrapSteps::AppWide parts, std::shared_ptr<const WallClock> clock,
                       std::vector<WindowID> reopening, bool primaryClosed)
    : parts_(std::move(parts)),
      clock_(std::move(clock)),
      machines_(parts_.machines ? parts_.machines : std::make_shared<MachinesModel>(parts_.services->machines())),
      fileServices_(parts_.fileServices ? parts_.fileServices : std::make_shared<FileServices>()) {
    // The factory reads clock_, machines_ and fileServices_ through makeModel, so those members
    // are declared and initialised before the registry is made.
    registry_ = WindowRegistry::make(parts_.services->store(), std::move(reopening), primaryClosed,
                                     [this](const WindowID& window) { return makeModel(window)->registryView(); });
    registry_->openWindow = [](const WindowID& window) { MainWindow::open(window); };
    // Held weakly, so the callback stored in the machines model does not keep the open sessions
    // alive.
    machines_->forgetOpenSessions = [open = std::weak_ptr<OpenSessions>(parts_.openSessions)](const MachineID& machine) {
        auto sessions = open.lock();
        if (!sessions) return;
        // Keys are gathered first and removed in one call, so the list is not changed while it is
        // being walked. With three open sessions, two of them on this machine, remove gets two
        // keys; with none it is not called.
        std::set<SessionKey> keys;
        for (const auto& summary : sessions->sessions.get()) {
            if (summary.machine() == machine) keys.insert(summary.key);
        }
        if (!keys.empty()) sessions->remove(keys);
    };
    SessionBrowserModel::launchReady() = [] { LaunchMetrics::recordBrowserReady(); };
    // Under a plain QCoreApplication the cast gives null and holds_ stays empty.
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        holds_ = std::make_unique<OpenSessionsHolds>(parts_.openSessions, *application);
    }
    if (QuitGuard* guard = QuitGuard::shared()) {
        guard->registerTerminationWork([registry = registry_] { return writeForQuit(registry); });
    }
}

// Windows share these services; only the window's ID sets one call's arguments apart from
// another's.
std::shared_ptr<AppModel> WindowHost::makeModel(const WindowID& window) const {
    AppModel::Services services{parts_.services->store(), parts_.runner, clock_, parts_.timers, window,
                                parts_.openSessions, fileServices_, machines_, parts_.services->transcripts()};
    services.git = parts_.services->git();
    services.settings = parts_.settings;
    services.indexStatus = parts_.indexStatus;
    services.userProjects = parts_.userProjects;
    services.welcome = parts_.welcome;
    services.firstStop = parts_.firstStop;
    services.themes = parts_.themes;
    services.phone = parts_.phone;
    services.overview = parts_.overview;
    return AppModel::make(std::move(services));
}

// Taking the shared_ptr by value lets the coroutine frame own the registry until the awaited write
// has finished. The registry hears of the termination before its state is written.
QCoro::Task<> WindowHost::writeForQuit(std::shared_ptr<WindowRegistry> registry) {
    registry->applicationWillTerminate();
    co_await registry->writeStateForQuit();
}

MenuBar::Hooks WindowHost::applicationHooks() {
    MenuBar::Hooks hooks;
    hooks.closeWindow = [] {
        // activeWindow is null when none of the application's windows has the focus, and the
        // command then does nothing.
        if (QWidget* key = QApplication::activeWindow()) key->close();
    };
    hooks.quit = [] {
        if (QuitGuard* guard = QuitGuard::shared()) guard->requestQuit();
    };
    return hooks;
}

// The parent must not be null, as its top-level window becomes the frame that the registry and the
// frame keeper work with.
QWidget* WindowHost::rootView(const WindowID& window, QWidget* parent) {
    std::shared_ptr<AppModel> model = AppModel::of(registry_->model(window));
    model->beginFirstList();
    auto* view = new RootView(model->rootViewHost(), parts_.runner ? parts_.runner->terminals() : nullptr, parent);
    // The usage question is asked, once, over the first main window whose content is shown.
    new UsageQuestionSheet(view, window);
    auto* sidebar = new SessionSidebar(model, view, parts_.themes);
    view->setSidebarContent(sidebar);
    view->sheets()->setListHost(&sidebar->host());
    view->tabs()->setListHost(&sidebar->host());
    // Only a window that is open is brought forward; raising makes none.
    view->hooks.raiseWindow = [](const WindowID& other) {
        if (MainWindow* shown = MainWindow::find(other)) shown->bringToFront();
    };
    view->sheets()->setUndoStack(&sidebar->undoStack());
    QWidget* frame = parent->window();
    registry_->attach(frame, window, &sidebar->undoStack());
    new WindowFrameKeeper(frame, model->windowFrameHost());
    // A frame that is not a QMainWindow goes without a menu bar; the rest of the wiring still
    // applies.
    if (auto* main = qobject_cast<QMainWindow*>(frame)) {
        MenuBar::Hooks hooks = applicationHooks();
        hooks.themes = parts_.themes.get();
        hooks.undo = &sidebar->undoStack();
        // QPointer turns null once the sidebar is destroyed, so a menu action arriving after that
        // is ignored.
        hooks.archive = [list = QPointer<SessionSidebar>(sidebar)](const SessionSummary& session, bool archive) {
            if (!list) return;
            if (archive) {
                list->host().archive({session}, std::nullopt);
            } else {
                list->host().unarchive({session}, std::nullopt);
            }
        };
        MenuBar::install(*main->menuBar(), model->menuBarHost(), registry_, std::move(hooks));
    }
    // Weak pointers keep the view's callback from extending the life of the registry or the model;
    // if either is gone, there is no closing to record.
    view->onClosed = [weak = std::weak_ptr<WindowRegistry>(registry_), model = std::weak_ptr<AppModel>(model)] {
        auto registry = weak.lock();
        auto closing = model.lock();
        if (registry && closing) {
            registry->windowClosed(*closing->registryView());
        }
    };
    // The zero timer fires after control is back in the event loop, so this view has been returned
    // by then. With the view as context, the call is dropped if the view is destroyed first.
    if (window.isPrimary()) {
        // The saved windows open once the primary window is up.
        QTimer::singleShot(0, view, [weak = std::weak_ptr<WindowRegistry>(registry_)] {
            auto registry = weak.lock();
            if (!registry) return;
            for (const WindowID& saved : registry->takeWindowsToReopen()) {
                if (registry->openWindow) registry->openWindow(saved);
            }
        });
    }
    return view;
}

void WindowHost::setLaunchFailure(const std::optional<KestrowError>& failure) { registry_->setLaunchFailure(failure); }

const std::optional<KestrowError>& WindowHost::launchFailure() const { return registry_->launchFailure(); }

// Names come from the primary window's model whichever window is asking, so a folder is not named
// differently from one window to the next.
std::string WindowHost::folderName(const ProjectRef& project) const {
    const auto primary = registry_ ? registry_->existingModel(WindowID::primary()) : nullptr;
    return primary ? primary->folderName(project) : project.displayName();
}

}  // namespace kestrow
