#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/App/AppModelNoticesHost.h"
#include "KestrowUI/App/AppModelOverviewHost.h"
#include "KestrowUI/App/AppModelShellsHost.h"
#include "KestrowUI/App/AppModelSwitcherHost.h"
#include "KestrowUI/App/AppModelTabsHost.h"
#include "KestrowUI/App/AppModelToolbarHost.h"
#include "KestrowUI/App/AppModelWelcomeHost.h"
#include "KestrowUI/App/AppModelWindowFrameHost.h"

namespace kestrow {

std::shared_ptr<SwitcherHost> AppModel::switcherHost() {
    return std::make_shared<AppModelSwitcherHost>(shared_from_this());
}

std::shared_ptr<WelcomeHost> AppModel::welcomeHost() { return std::make_shared<AppModelWelcomeHost>(shared_from_this()); }

std::shared_ptr<ShellsHost> AppModel::shellsHost() { return std::make_shared<AppModelShellsHost>(shared_from_this()); }

std::shared_ptr<NoticesHost> AppModel::noticesHost() { return std::make_shared<AppModelNoticesHost>(shared_from_this()); }

std::shared_ptr<ToolbarHost> AppModel::toolbarHost() { return std::make_shared<AppModelToolbarHost>(shared_from_this()); }

std::shared_ptr<ArtifactsHost> AppModel::artifactsHost() {
    return std::make_shared<AppModelToolbarHost>(shared_from_this());
}

std::shared_ptr<OverviewHost> AppModel::overviewHost() {
    return std::make_shared<AppModelOverviewHost>(shared_from_this());
}

std::shared_ptr<TabsHost> AppModel::tabsHost() { return std::make_shared<AppModelTabsHost>(shared_from_this()); }

std::shared_ptr<WindowFrameHost> AppModel::windowFrameHost() {
    if (!frameHost_) frameHost_ = std::make_shared<AppModelWindowFrameHost>(*this);
    return std::shared_ptr<WindowFrameHost>(shared_from_this(), frameHost_.get());
}

}  // namespace kestrow
