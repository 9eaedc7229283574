/*
 * Builds the General pane as one column of controls and keeps them in step with their models. The
 * constructor connects each box or button to an AppSettings setter or to the shared
 * PlanUsageWatch; render(), handed to ObservedRender at the end, carries values the other way,
 * from model to widget. Signals are blocked while render() sets a check, so showing a value
 * doesn't write it back. The usage watch and the updater may come into being after the pane, so
 * both are looked up at each use and may be null.
 */
#include "KestrowUI/Settings/GeneralSettingsView.h"

#include "KestrowModel/ListTier.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/Utf8Text.h"
#include "KestrowUI/Common/ProviderMark.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Settings/SettingsPaneParts.h"
#include "KestrowUI/Settings/UpdateSettingsView.h"
#include "KestrowUI/Updates/AppUpdates.h"
#include "KestrowUI/Usage/PlanUsageWatch.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace kestrow {

namespace {

using namespace SettingsPaneParts;

// With the pane's width of 520, this leaves 520 - 2 * 20 = 480 for textWidth, which the help texts
// below are given.
constexpr int margin = 20;
// The help texts' width: told it, each is laid out once, at the width the pane gives it.
constexpr int textWidth = GeneralSettingsView::width - 2 * margin;

// Sets a box without its own toggled signal writing the value back.
void showChecked(QCheckBox* box, bool on) {
    const QSignalBlocker quiet(box);
    box->setChecked(on);
}

}  // namespace

std::string GeneralSettingsView::optionTitle(OptionAsMeta value) {
    switch (value) {
        case OptionAsMeta::left: return "Left Alt key";
        case OptionAsMeta::right: return "Right Alt key";
        case OptionAsMeta::both: return "Both Alt keys";
        case OptionAsMeta::neither: return "Neither";
    }
    // Reached only by a value that is none of the enumerators; with no default label, a compiler
    // can warn of an enumerator left out above.
    return {};
}

std::string GeneralSettingsView::foldingHelp() {
    return "Recent Folders shows what had a prompt in your last " + std::to_string(ListTierRule::recentWorkingDays) +
           " working days, what you came back to in the last " + std::to_string(ListTierRule::returnedWorkingDays) +
           ", and anything running or pinned. The rest is under Earlier in each folder and project, and folders with "
           "nothing recent are under Earlier Folders. Turned off, the list is All Folders and folds nothing. "
           "Ctrl+Shift+K finds everything either way.";
}

GeneralSettingsView::GeneralSettingsView(std::shared_ptr<AppSettings> settings, QWidget* parent, AwaitableClock* timers)
    : QWidget(parent), settings_(std::move(settings)) {
    setObjectName("generalSettings");
    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(margin, margin, margin, margin);
    form->setSpacing(4);

    form->addWidget(new QLabel("Use Alt as Meta key:", this));
    auto* group = new QButtonGroup(this);
    // Button i stands for allOptionAsMeta[i], a pairing optionButton() relies on. options_ holds 4
    // pointers and is written without a bounds check, so the list must not grow past it.
    for (std::size_t i = 0; i < allOptionAsMeta.size(); ++i) {
        const OptionAsMeta value = allOptionAsMeta[i];
        options_[i] = new QRadioButton(q(optionTitle(value)), this);
        group->addButton(options_[i]);
        form->addWidget(options_[i]);
        connect(options_[i], &QRadioButton::toggled, this, [this, value](bool on) {
            // Changing the choice toggles two buttons, the one left with false and the one picked
            // with true; only the second writes, so the setter runs once per choice.
            if (on) settings_->setOptionAsMeta(value);
        });
    }
    form->addWidget(helpText("Meta is what the agents' Alt shortcuts need — Claude Code's model picker among them. An "
                             "Alt key that is not Meta types characters, which is where many non-US layouts put "
                             "brackets and symbols.",
                             this, textWidth));
    form->addWidget(separator(this));

    // Makes one setting's checkbox with its help text and a separator, and returns it for render()
    // to keep current. The setter to write through comes as a member pointer, held by value in the
    // connection, which outlives this lambda.
    auto box = [this, form](const char* title, const QString& help, void (AppSettings::*set)(bool)) {
        auto* made = new QCheckBox(title, this);
        form->addWidget(made);
        form->addWidget(helpText(help, this, textWidth));
        form->addWidget(separator(this));
        connect(made, &QCheckBox::toggled, this, [this, set](bool on) { ((*settings_).*set)(on); });
        return made;
    };
    mayCopy_ = box("Let programs in terminals copy to the clipboard",
                   "This is how an agent on another computer, or an editor in a terminal beside a session, copies. "
                   "Anything a session prints can use it, a file shown with cat included, so each copy shows for a "
                   "moment in the status bar. Programs can never read the clipboard.",
                   &AppSettings::setProgramsMayCopy);
    folds_ = box("Fold sessions you haven’t used lately", q(foldingHelp()), &AppSettings::setFoldsEarlierSessions);
    orders_ = box("Sort Open Sessions by latest answer",
                  "A session goes to the top of Open Sessions when its agent finishes a turn or stops to ask for a "
                  "permission or an answer, so the latest is first. Pinned sessions keep the order you gave them, "
                  "and nothing moves while the pointer is over the list. Alt+1…Alt+9 follow the new order, and "
                  "sessions that aren’t pinned can’t be dragged into place.",
                  &AppSettings::setOrdersOpenSessionsByActivity);
    fades_ = box("Fade idle sessions in Open Sessions",
                 "A session nothing has happened in for an hour is drawn fainter, its agent’s mark in grey, and "
                 "fainter again after four hours and after a day, so the ones you’re using now stand out. A prompt, "
                 "a tool call or an answer counts; having it in front doesn’t. A session that is working, asking, or "
                 "holding an answer you haven’t seen is never faded, and fading never means a session can’t be "
                 "reached.",
                 &AppSettings::setFadesIdleOpenSessions);

    auto* usageRow = new QHBoxLayout;
    usageRow->addWidget(new QLabel("Show plan usage for:", this), 0, Qt::AlignTop);
    auto* usageBoxes = new QVBoxLayout;
    usageBoxes->setSpacing(6);
    for (std::size_t i = 0; i < allProviderIDs.size(); ++i) {
        planUsage_[i] = new QCheckBox(q(std::string(displayName(allProviderIDs[i]))), this);
        // Set before toggled is connected, so this starting check never reaches the watch. The box
        // stays ticked and disabled until render() finds a watch to ask.
        planUsage_[i]->setChecked(true);
        planUsage_[i]->setEnabled(false);
        connect(planUsage_[i], &QCheckBox::toggled, this, [this, provider = allProviderIDs[i]](bool on) {
            // Looked up at each toggle rather than captured, as the watch may not exist when the
            // pane is built; without one the toggle is dropped.
            if (const auto watch = PlanUsageWatch::shared().get()) watch->setShows(on, provider);
        });
        usageBoxes->addWidget(planUsage_[i]);
    }
    markPlanUsageBoxes();
    usageRow->addLayout(usageBoxes, 1);
    form->addLayout(usageRow);
    form->addWidget(helpText("Each CLI’s plan limits, in the card at the foot of the sidebar. With both off, the card is "
                             "not shown.",
                             this, textWidth));
    // The update controls and their separator come with the updater start-up makes.
    updatesSeparator_ = separator(this);
    form->addWidget(updatesSeparator_);
    updates_ = new UpdateSettingsView([] { return std::chrono::system_clock::now(); }, this, textWidth, timers);
    form->addWidget(updates_);
    form->addStretch(1);

    // Last, because render() dereferences the option buttons, the boxes and the separator made
    // above.
    new ObservedRender(this, [this] { render(); });
}

// heightForWidth() asks the layout, so the height is that of the present contents at 520;
// updatesSeparator_ adds nothing while hidden.
QSize GeneralSettingsView::sizeHint() const { return {width, heightForWidth(width)}; }

// Searches by value, so a choice missing from allOptionAsMeta gives nullptr, which callers have to
// test for.
QRadioButton* GeneralSettingsView::optionButton(OptionAsMeta value) const {
    for (std::size_t i = 0; i < allOptionAsMeta.size(); ++i) {
        if (allOptionAsMeta[i] == value) return options_[i];
    }
    return nullptr;
}

void GeneralSettingsView::render() {
    // The blocker silences only the chosen button. The one it replaces still emits toggled(false),
    // which its handler ignores, so nothing is written back. A value with no button leaves the
    // check where it is.
    if (QRadioButton* chosen = optionButton(settings_->optionAsMeta())) {
        const QSignalBlocker quiet(chosen);
        chosen->setChecked(true);
    }
    showChecked(mayCopy_, settings_->programsMayCopy());
    showChecked(folds_, settings_->foldsEarlierSessions());
    showChecked(orders_, settings_->ordersOpenSessionsByActivity());
    showChecked(fades_, settings_->fadesIdleOpenSessions());
    updatesSeparator_->setVisible(AppUpdates::shared().get() != nullptr);
    // Drawn disabled until start-up has made the watch.
    const auto watch = PlanUsageWatch::shared().get();
    for (std::size_t i = 0; i < allProviderIDs.size(); ++i) {
        planUsage_[i]->setEnabled(watch != nullptr);
        // The watch keeps the hidden providers while the boxes mean shown, hence the negation:
        // with only the second provider hidden, box 0 is ticked and box 1 is not. Without a watch
        // the ticks are left alone.
        if (watch) showChecked(planUsage_[i], !watch->hiddenProviders().get().contains(allProviderIDs[i]));
    }
}

// Draws each icon for the palette at the time of the call, so it has to run again when the palette
// changes; changeEvent() does that.
void GeneralSettingsView::markPlanUsageBoxes() {
    for (std::size_t i = 0; i < allProviderIDs.size(); ++i) {
        planUsage_[i]->setIcon(ProviderMark::icon(allProviderIDs[i], planUsageMarkSize, palette()));
        planUsage_[i]->setIconSize(QSize(planUsageMarkSize, planUsageMarkSize));
    }
}

void GeneralSettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) markPlanUsageBoxes();
}

}  // namespace kestrow
