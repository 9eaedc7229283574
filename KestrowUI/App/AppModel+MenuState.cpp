/*
 * Passes the menu's question about grid targets on to tabs_.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

std::vector<SessionSummary> AppModel::gridTargets() const { return tabs_->gridTargetsForMenu(); }

}  // namespace kestrow
