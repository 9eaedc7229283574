#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::setFilter(SessionFilter filter) {
    if (filter == browser.filter()) {
        return;
    }
    restore_->filterTouched.set(true);
    browser.setFilter(std::move(filter));
}

void AppModel::windowRaised(const WindowID& window) {
    if (windowToRaise.get() == window) {
        windowToRaise.set(std::nullopt);
    }
}

}  // namespace kestrow
