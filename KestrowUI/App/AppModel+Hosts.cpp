#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/App/AppModelSessionListHost.h"
#include "KestrowUI/App/AppModelToolbarHost.h"


namespace kestrow {

std::shared_ptr<SwitcherHost> AppModel::switcherHost() { return switcher_; }

// Shares this model's own life, as the adapters do.
std::shared_ptr<WelcomeHost> AppModel::welcomeHost() { return std::shared_ptr<WelcomeHost>(shared_from_this(), welcome_.get()); }

std::shared_ptr<ShellsHost> AppModel::shellsHost() { return shells_; }

// Shares this model's own life, as the adapter did that held the model.
std::shared_ptr<NoticesHost> AppModel::noticesHost() { return std::shared_ptr<NoticesHost>(shared_from_this(), notices_.get()); }

std::shared_ptr<ToolbarHost> AppModel::toolbarHost() { return std::make_shared<AppModelToolbarHost>(shared_from_this()); }

// Shares this model's own life, as the adapter it replaces did.
std::shared_ptr<ArtifactsHost> AppModel::artifactsHost() {
    return std::shared_ptr<ArtifactsHost>(shared_from_this(), frontArtifacts_.get());
}

std::shared_ptr<OverviewHost> AppModel::overviewHost() { return overview_; }

std::shared_ptr<MenuBarHost> AppModel::menuBarHost() { return std::shared_ptr<MenuBarHost>(shared_from_this(), menuBar_.get()); }

std::shared_ptr<RootViewHost> AppModel::rootViewHost() { return std::shared_ptr<RootViewHost>(shared_from_this(), rootView_.get()); }

// Shares this model's own life, as the tab strip's adapter did.
std::shared_ptr<TabsHost> AppModel::tabsHost() { return std::shared_ptr<TabsHost>(shared_from_this(), tabs_.get()); }

std::shared_ptr<WindowFrameHost> AppModel::windowFrameHost() {
    return std::shared_ptr<WindowFrameHost>(shared_from_this(), frame_.get());
}

// Shares this model's life, as the sheets answer through it.
std::shared_ptr<NewSessionHost> AppModel::newSessionHost() {
    return std::shared_ptr<NewSessionHost>(shared_from_this(), newSession_.get());
}

// Shares this model's own life, as the model did when it was the host itself.
std::shared_ptr<ProjectsHost> AppModel::projectsHost() {
    return std::shared_ptr<ProjectsHost>(shared_from_this(), &projects_);
}

std::shared_ptr<SessionSheetsHost> AppModel::sessionSheetsHost() {
    return std::shared_ptr<SessionSheetsHost>(shared_from_this(), sheets_.get());
}

std::shared_ptr<WindowRegistryHost> AppModel::registryView() {
    return std::shared_ptr<WindowRegistryHost>(shared_from_this(), registryView_.get());
}

std::shared_ptr<AppModel> AppModel::of(const std::shared_ptr<WindowRegistryHost>& window) {
    return AppModelRegistryView::modelOf(window);
}

}  // namespace kestrow
