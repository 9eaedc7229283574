/*
 * Stacks the window's pending notices as bars: format notices first, then the arrangement notice,
 * then the phone bar. Each render reads them from the host and rebuilds the whole stack inside a
 * fresh `body_`, so no bar is updated in place. Dismissing a bar just tells the host.
 */
#include "KestrowUI/Window/WorkspaceNotices.h"

#include "KestrowUI/Base/Divider.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/SettingsOpener.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "KestrowUI/Usage/FormatNoticeBanner.h"
#include "KestrowUI/Window/NoticeBar.h"
#include "KestrowUI/Window/NoticesHost.h"

#include <QFrame>
#include <QVBoxLayout>

namespace kestrow {

// A waiting question takes precedence: the phone notice is not even read until the question is
// gone.
std::optional<WorkspaceNotices::PhoneBar> WorkspaceNotices::phoneBar(const NoticesHost& host) {
    if (host.phoneQuestionWaits()) return PhoneBar{questionWaits, true};
    if (auto text = host.phoneNotice()) return PhoneBar{*text, false};
    return std::nullopt;
}

WorkspaceNotices::WorkspaceNotices(std::shared_ptr<NoticesHost> host, QWidget* parent)
    : QWidget(parent), host_(std::move(host)) {
    setObjectName("workspaceNotices");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void WorkspaceNotices::render() {
    const std::vector<FormatNotice> notices = host_->formatNotices();
    const std::optional<std::string> arrangement = host_->arrangementNotice();
    const std::optional<PhoneBar> phone = phoneBar(*host_);
    // A button's own click may have led here: the old bars go at the next turn of the loop.
    if (body_) {
        // The old body stays in the layout until it is deleted; hidden, it takes no room there
        // beside the new one.
        body_->hide();
        body_->deleteLater();
        body_ = nullptr;
    }
    const bool any = !notices.empty() || arrangement || phone;
    // With nothing to tell, the whole widget hides and gives up its room in the window.
    setVisible(any);
    if (!any) return;
    body_ = new QWidget(this);
    layout()->addWidget(body_);
    auto* bars = new QVBoxLayout(body_);
    bars->setContentsMargins(0, 0, 0, 0);
    bars->setSpacing(0);
    // The bars' callbacks hold the host weakly, so they don't keep it alive, and a click after it
    // is gone does nothing. The notice is captured by copy because the list ends with this call.
    std::weak_ptr<NoticesHost> weak = host_;
    for (const FormatNotice& notice : notices) {
        std::optional<std::string> machine;
        if (notice.machine) machine = host_->machineName(MachineID::fromRawValue(*notice.machine));
        bars->addWidget(new FormatNoticeBanner(notice, machine, [weak, notice] {
            if (auto host = weak.lock()) host->dismiss(notice);
        }, body_));
        bars->addWidget(divider(body_, QFrame::Plain));
    }
    if (arrangement) {
        bars->addWidget(NoticeBar::arrangement(*arrangement, [weak] {
            if (auto host = weak.lock()) host->dismissArrangementNotice();
        }, body_));
        bars->addWidget(divider(body_, QFrame::Plain));
    }
    if (phone) {
        // Stays empty for a waiting question, which therefore gets no way to be dismissed from
        // here.
        std::function<void()> dismiss;
        if (!phone->opensSettings) {
            dismiss = [weak] {
                if (auto host = weak.lock()) host->dismissPhoneNotice();
            };
        }
        bars->addWidget(NoticeBar::phoneConsole(phone->message, phone->opensSettings, std::move(dismiss), SettingsOpener::action(), body_));
        bars->addWidget(divider(body_, QFrame::Plain));
    }
    // A child created under a visible parent starts out hidden, so it is shown here; otherwise it
    // appears together with this widget.
    if (isVisible()) body_->show();
}

}  // namespace kestrow
