#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Usage/FormatWatch.h"

namespace kestrow {

std::vector<FormatNotice> AppModel::formatNotices() const {
    if (!runner) return {};
    const std::shared_ptr<FormatWatch>& watch = runner->formatWatch.get();
    return watch ? watch->notices.get() : std::vector<FormatNotice>{};
}

void AppModel::dismiss(const FormatNotice& notice) {
    if (!runner) return;
    // The watch remembers the dismissal under the notice and its agent version, so a later
    // version's notice shows again; saving publishes the notices without this one in every window.
    if (const std::shared_ptr<FormatWatch> watch = runner->formatWatch.get()) watch->dismiss(notice);
}

}  // namespace kestrow
