#include "KestrowUI/App/AppModel.h"

namespace kestrow {

bool AppModel::isShowingOverview() const { return overview_->isShowingOverview(); }

void AppModel::toggleOverview() { overview_->toggleOverview(); }

}  // namespace kestrow
