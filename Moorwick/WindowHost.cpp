#include "Moorwick/WindowHost.h"

#include "KestrowCore/Services/CoreServices.h"
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/App/SessionSidebar.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Sessions/OpenSessionsHolds.h"
#include "KestrowUI/Window/RootView.h"
#include "KestrowUI/Windows/WindowRegistry.h"
#include "Moorwick/LaunchMetrics.h"
#include "Moorwick/QuitGuard.h"

#include <QApplication>

namespace kestrow {

WindowHost::~WindowHost() = default;

WindowHost::WindowHost(std::shared_ptr<const CoreServices> services, std::shared_ptr<SessionRunner> runner,
                       std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<const WallClock> clock,
                       std::shared_ptr<AwaitableClock> timers)
    : services_(std::move(services)),
      clock_(std::move(clock)),
      timers_(std::move(timers)),
      registry_(std::make_shared<WindowRegistry>()),
      openSessions_(std::move(openSessions)),
      runner_(std::move(runner)),
      machines_(std::make_shared<MachinesModel>()) {
    SessionBrowserModel::launchReady() = [] { LaunchMetrics::recordBrowserReady(); };
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        holds_ = std::make_unique<OpenSessionsHolds>(openSessions_, *application);
    }
    if (QuitGuard* guard = QuitGuard::shared()) {
        guard->registerTerminationWork([registry = registry_] { return writeForQuit(registry); });
    }
}

QCoro::Task<> WindowHost::writeForQuit(std::shared_ptr<WindowRegistry> registry) {
    registry->applicationWillTerminate();
    co_await registry->writeStateForQuit();
}

QWidget* WindowHost::rootView(QWidget* parent) {
    // One window for now: the primary one, whose record is "window".
    AppModel::Services parts{services_->store(), runner_,   clock_, timers_, WindowID::primary(),
                             openSessions_,      nullptr,   machines_,          services_->transcripts()};
    auto model = AppModel::make(std::move(parts));
    model->launchFailure.set(launchFailure_);
    registry_->add(model);
    auto* view = new RootView(model, nullptr, parent);
    view->setSidebarContent(new SessionSidebar(model, view, themes_));
    view->onClosed = [weak = std::weak_ptr<WindowRegistry>(registry_), window = model->windowID] {
        if (auto registry = weak.lock(); registry && !registry->isTerminating()) {
            registry->windowClosed(window);
        }
    };
    return view;
}

void WindowHost::setLaunchFailure(const std::optional<KestrowError>& failure) {
    launchFailure_ = failure;
    for (const auto& model : registry_->modelsInOrder()) {
        model->launchFailure.set(failure);
    }
}

}  // namespace kestrow
