/*
 * Finds a session's folder again: on a machine by publishing the summary in locatingFolder,
 * otherwise through the folder chooser. The wait holds the model weakly, and a choice without a
 * folder changes nothing.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::locateFolder(const SessionSummary& summary) {
    if (summary.machine()) {
        locatingFolder.set(summary);
        return;
    }
    if (!folderChooser) return;
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto choosing = [weak, summary, choose = folderChooser](std::stop_token) -> QCoro::Task<> {
        auto folder = co_await choose("Locate Folder", false, std::string());
        auto model = weak.lock();
        if (!model || !folder) co_return;
        model->relocate(summary, std::move(folder));
    };
    detachUITask(UITask(std::move(choosing), "locate a session's folder"));
}

}  // namespace kestrow
