#include "KestrowUI/Window/WorkspaceNotices.h"

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/SettingsOpener.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "KestrowUI/Usage/FormatNoticeBanner.h"
#include "KestrowUI/Window/NoticeBar.h"

#include <QFrame>
#include <QVBoxLayout>

namespace kestrow {

namespace {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    return line;
}

}  // namespace

std::optional<WorkspaceNotices::PhoneBar> WorkspaceNotices::phoneBar(const AppModel& model) {
    if (model.phoneQuestionWaits()) return PhoneBar{questionWaits, true};
    if (model.showsPhoneNotice()) {
        if (auto text = model.phoneNoticeText()) return PhoneBar{*text, false};
    }
    return std::nullopt;
}

WorkspaceNotices::WorkspaceNotices(std::shared_ptr<AppModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName("workspaceNotices");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void WorkspaceNotices::render() {
    const std::vector<FormatNotice> notices = model_->formatNotices();
    const std::optional<std::string> arrangement = model_->arrangementNotice.get();
    const std::optional<PhoneBar> phone = phoneBar(*model_);
    // A button's own click may have led here: the old bars go at the next turn of the loop.
    if (body_) {
        body_->hide();
        body_->deleteLater();
        body_ = nullptr;
    }
    const bool any = !notices.empty() || arrangement || phone;
    setVisible(any);
    if (!any) return;
    body_ = new QWidget(this);
    layout()->addWidget(body_);
    auto* bars = new QVBoxLayout(body_);
    bars->setContentsMargins(0, 0, 0, 0);
    bars->setSpacing(0);
    std::weak_ptr<AppModel> weak = model_;
    for (const FormatNotice& notice : notices) {
        std::optional<std::string> machine;
        if (notice.machine) {
            if (auto badge = model_->machineBadge(MachineID::fromRawValue(*notice.machine))) machine = badge->name;
        }
        bars->addWidget(new FormatNoticeBanner(notice, machine, [weak, notice] {
            if (auto model = weak.lock()) model->dismiss(notice);
        }, body_));
        bars->addWidget(divider(body_));
    }
    if (arrangement) {
        bars->addWidget(NoticeBar::arrangement(*arrangement, [weak] {
            if (auto model = weak.lock()) model->showArrangementNotice(std::nullopt);
        }, body_));
        bars->addWidget(divider(body_));
    }
    if (phone) {
        std::function<void()> dismiss;
        if (!phone->opensSettings) {
            dismiss = [weak] {
                if (auto model = weak.lock()) model->dismissPhoneNotice();
            };
        }
        bars->addWidget(NoticeBar::phoneConsole(phone->message, phone->opensSettings, std::move(dismiss), SettingsOpener::action(), body_));
        bars->addWidget(divider(body_));
    }
    if (isVisible()) body_->show();
}

}  // namespace kestrow
