#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::arrange(const QRect& frameRect, std::optional<bool> showingList, const std::optional<PaneLayout>& restoring) {
    if (restoring) {
        if (sidebarVisible.get() != restoring->showsList) {
            sidebarVisible.set(restoring->showsList);
            saveWindowState();
        }
        setShellPlacement(restoring->shellPlacement);
    } else {
        const bool narrow = frameRect.width() < minimumWindowWidth();
        const bool showsList = showingList.value_or(sidebarVisible.get() && !narrow);
        if (sidebarVisible.get() != showsList) {
            sidebarVisible.set(showsList);
            saveWindowState();
        }
        const auto& front = openSession();
        const bool shellsShowing = front && runner && runner->shells.hasShells(front->key);
        if (frameRect.width() < minimumWindowWidth() && shells_->shellPlacement.get() == WorkspaceFiles::Placement::beside &&
            shellsShowing) {
            setShellPlacement(WorkspaceFiles::Placement::below);
        }
    }
    frameToArrange.set(FrameRequest{frameRect, ++frameRequests_});
}

void AppModel::showArrangementNotice(std::optional<std::string> text) {
    noticeExpiry_.cancel();
    arrangementNotice.set(text);
    if (!text) {
        return;
    }
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto expiring = [weak, shown = *text, timers = timers](std::stop_token stop) -> QCoro::Task<> {
        co_await timers->sleep(arrangementNoticeTime, stop);
        auto model = weak.lock();
        if (stop.stop_requested() || !model) {
            co_return;
        }
        if (model->arrangementNotice.get() == shown) {
            model->arrangementNotice.set(std::nullopt);
        }
    };
    noticeExpiry_ = UITask(std::move(expiring), "arrangement notice");
}

}  // namespace kestrow
