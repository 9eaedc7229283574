#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/App/AppModelSwitcherHost.h"
#include "KestrowUI/App/AppModelWelcomeHost.h"

namespace kestrow {

std::shared_ptr<SwitcherHost> AppModel::switcherHost() {
    return std::make_shared<AppModelSwitcherHost>(shared_from_this());
}

std::shared_ptr<WelcomeHost> AppModel::welcomeHost() { return std::make_shared<AppModelWelcomeHost>(shared_from_this()); }

}  // namespace kestrow
