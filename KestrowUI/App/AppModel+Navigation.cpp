/*
 * Applies a changed filter and marks it touched; an equal one does neither.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::setFilter(SessionFilter filter) {
    if (filter == browser.filter()) {
        return;
    }
    restore_->filterTouched.set(true);
    browser.setFilter(std::move(filter));
}

}  // namespace kestrow
