#include "KestrowUI/App/SessionSidebar.h"

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/App/AppModelSessionListHost.h"
#include "KestrowUI/Projects/ProjectNoticeBar.h"
#include "KestrowUI/Sessions/SessionListView.h"
#include "KestrowUI/Usage/PlanUsageSection.h"
#include "KestrowUI/Usage/PlanUsageWatch.h"

#include <QUndoStack>
#include <QVBoxLayout>

namespace kestrow {

SessionSidebar::SessionSidebar(std::shared_ptr<AppModel> model, QWidget* parent, std::shared_ptr<ThemeModel> themes)
    : QWidget(parent), undo_(new QUndoStack(this)) {
    setObjectName("sessionSidebar");
    host_ = std::make_unique<AppModelSessionListHost>(model, undo_);
    host_->sheetParent = this;
    host_->themes = std::move(themes);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The window's list is drawn by this view, which tells the host once it has drawn the first.
    model->sessionList().expectDrawing();
    list_ = new SessionListView(*host_, model->browser, host_->archiver(), undo_, this);
    layout->addWidget(list_);
    layout->addWidget(new ProjectNoticeBar(model->projectsHost(), undo_, this));
    if (auto usage = PlanUsageWatch::shared().get(); usage && model->timers) {
        layout->addWidget(new PlanUsageSection(usage, *model->timers, [clock = model->clock] {
            return clock ? clock->now() : std::chrono::system_clock::now();
        }, this));
    }
}

SessionSidebar::~SessionSidebar() {
    // The list reads the host while it goes; it goes first.
    delete list_;
}

}  // namespace kestrow
