/*
 * Shows the update settings: two switches, a button to check at once, the time of the last check,
 * a sentence on what the choices lead to, and a row for usage details. The constructor lays out
 * the widgets, and render() fills them from the shared AppUpdates object, kept in shown_ for the
 * button, the switches and the time label. User changes go straight to that object. A repeating
 * wait keeps the time label current while the view is visible.
 */
#include "KestrowUI/Settings/UpdateSettingsView.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Common/RelativeTime.h"
#include "KestrowUI/Settings/SettingsPaneParts.h"
#include "KestrowUI/Settings/UsageSharingView.h"
#include "KestrowUI/Updates/AppUpdates.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

namespace {

using namespace SettingsPaneParts;

constexpr const char* quitsAsYouWould =
    "An update quits Moorwick as you would, and asks first if that would end a session or lose unsaved changes.";

// The common minimum width makes the contents beside "Updates:" and "Usage details:" start at the
// same place, as long as neither title needs more than 110 pixels.
QLabel* rowLabel(const char* text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setMinimumWidth(110);
    return label;
}

}  // namespace

// Picks the sentence by the first case that fits, so the order matters. With version "2.1" waiting
// and installs on, the text names 2.1 even when automatic checks are off. With nothing waiting and
// checks off, the Check Now sentence wins although installs may still be ticked. A waiting version
// with installs off is not named.
std::string UpdateSettingsView::explanation(const std::optional<std::string>& waitingVersion, bool checksAutomatically,
                                            bool installsAutomatically) {
    if (waitingVersion && installsAutomatically) {
        return "Moorwick " + *waitingVersion + " is downloaded, and installs the next time you quit. " + quitsAsYouWould;
    }
    if (!checksAutomatically) return std::string("Moorwick looks for an update only when you click Check Now. ") + quitsAsYouWould;
    if (installsAutomatically) return std::string("An update installs when you quit Moorwick. ") + quitsAsYouWould;
    return std::string("Moorwick asks before downloading an update it finds. ") + quitsAsYouWould;
}

// Without timers the time of the last check is still shown but does not count on by itself. The
// pointer is kept as given, so its clock has to outlive the waits started on it.
UpdateSettingsView::UpdateSettingsView(std::function<Date()> clock, QWidget* parent, int width, AwaitableClock* timers)
    : QWidget(parent), clock_(std::move(clock)), timers_(timers) {
    setObjectName("updateSettings");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);

    auto* updatesRow = new QHBoxLayout;
    updatesLabel_ = rowLabel("Updates:", this);
    updatesRow->addWidget(updatesLabel_, 0, Qt::AlignTop);
    auto* content = new QVBoxLayout;
    content->setSpacing(6);
    controls_ = new QWidget(this);
    auto* stack = new QVBoxLayout(controls_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    checks_ = new QCheckBox("Check for updates every day", controls_);
    installs_ = new QCheckBox("Download updates and install them when Moorwick quits", controls_);
    stack->addWidget(checks_);
    stack->addWidget(installs_);
    auto* nowRow = new QHBoxLayout;
    nowRow->setSpacing(8);
    checkNow_ = new QPushButton("Check Now", controls_);
    lastChecked_ = helpText(QString(), controls_);
    // Turns wrapping off again, since this text sits on one line beside the button.
    lastChecked_->setWordWrap(false);
    nowRow->addWidget(checkNow_);
    nowRow->addWidget(lastChecked_);
    nowRow->addStretch(1);
    stack->addLayout(nowRow);
    content->addWidget(controls_);
    reason_ = new QLabel(this);
    reason_->setWordWrap(true);
    content->addWidget(reason_);
    updatesRow->addLayout(content, 1);
    outer->addLayout(updatesRow);

    explanation_ = helpText(QString(), this, width);
    outer->addWidget(explanation_);
    // Holds only its title for now: the view beside it needs the AppUpdates object, so render()
    // adds it.
    usageRow_ = new QWidget(this);
    auto* usage = new QHBoxLayout(usageRow_);
    usage->setContentsMargins(0, 0, 0, 0);
    usage->addWidget(rowLabel("Usage details:", usageRow_), 0, Qt::AlignTop);
    outer->addWidget(usageRow_);

    // The handlers read shown_ when they run, so they keep working after render() has swapped the
    // object, and do nothing before there is one.
    connect(checks_, &QCheckBox::toggled, this, [this](bool on) {
        if (shown_) shown_->setChecksAutomatically(on);
    });
    connect(installs_, &QCheckBox::toggled, this, [this](bool on) {
        if (shown_) shown_->setInstallsAutomatically(on);
    });
    connect(checkNow_, &QPushButton::clicked, this, [this] {
        if (shown_) shown_->checkNow();
    });
    // Comes last because render() touches the widgets made above.
    new ObservedRender(this, [this] { render(); });
}

void UpdateSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The settings may have changed in another instance since the pane was last shown.
    if (shown_) shown_->refresh();
    // A render while the view was hidden could not start the aging, so it is tried again here.
    followAging();
}

void UpdateSettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    aging_.stop();
}

// "24 sec. ago" counts on while it shows: every second for the first minute, then each minute.
void UpdateSettingsView::followAging() {
    // Aging needs a clock, a visible view and a check to count from; once one is missing, the next
    // call stops it.
    const bool wanted = timers_ && isVisible() && shown_ && shown_->lastChecked();
    if (!wanted) {
        aging_.stop();
        return;
    }
    // Each render comes through here, and starting over each time would keep pushing the next tick
    // back.
    if (aging_.isRunning()) return;
    const auto untilNext = [this]() -> std::chrono::nanoseconds {
        const std::optional<Date> last = shown_ ? shown_->lastChecked() : std::nullopt;
        // A check 24 seconds old gives a wait of one second, one 60 seconds old a wait of one
        // minute.
        if (last && clock_() - *last < std::chrono::minutes(1)) return std::chrono::seconds(1);
        return std::chrono::minutes(1);
    };
    aging_.start(*timers_, untilNext, [this] { showLastChecked(); }, "age the last update check");
}

void UpdateSettingsView::showLastChecked() {
    const std::optional<Date> last = shown_ ? shown_->lastChecked() : std::nullopt;
    // Before the first check there is no time to tell, so the label is hidden and its old text
    // left alone.
    lastChecked_->setVisible(last.has_value());
    if (last) lastChecked_->setText(QString::fromStdString("Last checked " + RelativeTime::ago(*last, clock_())));
}

void UpdateSettingsView::render() {
    const std::shared_ptr<AppUpdates> updates = AppUpdates::shared().get();
    if (!updates) {
        // The row's title goes too: alone it would head nothing at the pane's foot.
        for (QWidget* part : {static_cast<QWidget*>(updatesLabel_), controls_, static_cast<QWidget*>(reason_),
                              static_cast<QWidget*>(explanation_), usageRow_}) {
            part->hide();
        }
        return;
    }
    updatesLabel_->show();
    // Rebuilds the usage view only when the object itself changed; other renders keep it, with
    // whatever state its widgets hold.
    if (updates != shown_) {
        shown_ = updates;
        delete sharing_;
        sharing_ = new UsageSharingView(updates, usageRow_);
        static_cast<QHBoxLayout*>(usageRow_->layout())->addWidget(sharing_, 1);
    }
    const bool available = updates->availability().available();
    controls_->setVisible(available);
    reason_->setVisible(!available);
    explanation_->setVisible(available);
    usageRow_->setVisible(available);
    if (!available) {
        // Needs unavailableBecause to hold a text whenever available() is false.
        reason_->setText(QString::fromStdString(*updates->availability().unavailableBecause));
        return;
    }
    {
        // setChecked() emits toggled when the state changes, which would write the value just read
        // back into the settings. The blockers end with this scope, so clicks by the user get
        // through again.
        const QSignalBlocker quietChecks(checks_);
        const QSignalBlocker quietInstalls(installs_);
        checks_->setChecked(updates->checksAutomatically());
        installs_->setChecked(updates->installsAutomatically());
    }
    // With automatic checks off the install switch is greyed out but keeps its tick.
    installs_->setEnabled(updates->checksAutomatically());
    showLastChecked();
    followAging();
    explanation_->setText(QString::fromStdString(
        explanation(updates->status().waitingVersion, updates->checksAutomatically(), updates->installsAutomatically())));
}

}  // namespace kestrow
