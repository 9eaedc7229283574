#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::locateFolder(const SessionSummary& summary) {
    if (summary.machine()) {
        locatingFolder.set(summary);
        return;
    }
    if (!folderChooser) return;
    if (auto folder = folderChooser("Locate Folder", false)) {
        relocate(summary, std::move(folder));
    }
}

}  // namespace kestrow
