/*
 * Passes a request to show the switcher on to the window's switcher model.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::showSwitcher() { switcher_->showSwitcher(); }

}  // namespace kestrow
