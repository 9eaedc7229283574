/*
 * Shows the sharing setting as a checkbox and keeps it in step with the counters, which hold the
 * value. A toggle goes to setSharingFromSettings, and render then reads the setting back, so the
 * box shows what was kept and not what was clicked. The same render shows or hides the note about
 * update checks.
 */
#include "KestrowUI/Settings/UsageSharingView.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Settings/SettingsPaneParts.h"
#include "KestrowUI/Settings/WhatIsSentView.h"
#include "KestrowUI/Updates/AppUpdates.h"
#include "KestrowUI/Usage/UsageCounters.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

using namespace SettingsPaneParts;

UsageSharingView::UsageSharingView(std::shared_ptr<AppUpdates> updates, QWidget* parent)
    : QWidget(parent), updates_(std::move(updates)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 8, 0, 0);
    stack->setSpacing(6);
    share_ = new QCheckBox("Share usage details", this);
    stack->addWidget(share_);
    stack->addWidget(helpText("Once a week, with the update check: which features you used, how much, your CLI versions "
                              "and the month you installed Moorwick. Never your sessions, files, names or paths.",
                              this));
    checksOff_ = helpText("ⓘ Usage details aren’t sent while update checks are off.", this);
    stack->addWidget(checksOff_);
    whatIsSent_ = new QPushButton("Show What Is Sent…", this);
    stack->addWidget(whatIsSent_, 0, Qt::AlignLeft);
    connect(share_, &QCheckBox::toggled, this, [this](bool on) {
        updates_->usage()->setSharingFromSettings(on);
        // A copy whose counters are off keeps the setting: the box goes back.
        render();
    });
    connect(whatIsSent_, &QPushButton::clicked, this, [this] {
        auto* sheet = new WhatIsSentView(updates_, window());
        sheet->setWindowModality(Qt::WindowModal);
        sheet->open();
    });
    new ObservedRender(this, [this] { render(); });
}

void UsageSharingView::render() {
    // setChecked emits toggled when the state changes. Without the blocker, a change that came
    // from the counters would be written back to them as if the user had clicked, and render would
    // run again from inside itself.
    const QSignalBlocker quiet(share_);
    share_->setChecked(updates_->usage()->sharing.get());
    checksOff_->setVisible(!updates_->checksAutomatically());
}

}  // namespace kestrow
