/*
 * Lays out the pane for the Claude app: the console switch with its live status, the parent of new
 * folders, and the log. Clicks go out to AppSettings or PhoneConsole; render(), run through
 * ObservedRender, reads both models and updates the widgets. Without a PhoneConsole, the status,
 * question and screen parts are neither built nor rendered. The question and log views are not
 * updated in place: showQuestion() and showLog() remember what they last showed and replace the
 * view only when that differs. choose() runs a folder dialog as a coroutine that checks the pane
 * still exists before it writes the setting.
 */
#include "KestrowUI/Settings/PhoneSettingsView.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowUI/Base/DialogAwaiting.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Common/FolderChooser.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Phone/PhoneConsole.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Settings/PhoneConsoleOwnQuestionView.h"
#include "KestrowUI/Settings/PhoneConsoleViews.h"
#include "KestrowUI/Settings/SettingsPaneParts.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QPointer>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrow {

namespace {

using namespace SettingsPaneParts;

}  // namespace

std::string PhoneSettingsView::shown(const std::filesystem::path& folder, const std::string& home) {
    return FilePathText::homeAbbreviated(FilePathText::trimmed(folder.string()), home);
}

PhoneSettingsView::PhoneSettingsView(std::shared_ptr<AppSettings> settings, std::string home,
                                     std::shared_ptr<PhoneConsole> phone, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), home_(std::move(home)), phone_(std::move(phone)) {
    setObjectName("phoneSettings");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* console = new QGroupBox(this);
    auto* consoleLayout = new QVBoxLayout(console);
    switch_ = new QCheckBox("Reach Moorwick from the Claude app", console);
    switch_->setObjectName("phoneConsoleSwitch");
    consoleLayout->addWidget(switch_);
    consoleLayout->addWidget(helpText("Moorwick keeps a session in your Claude app’s Code list. Write “list” to it to "
                                      "see your sessions, a number to resume one, or “new” to start one.",
                                      console));
    // The setting alone changes here; the console follows it and its status line says when.
    connect(switch_, &QCheckBox::toggled, this, [this](bool on) { settings_->setPhoneConsole(on); });
    // render() makes the same test before using the widgets created in this block, so one added
    // here belongs behind it there too.
    if (phone_) {
        // One line: the status's symbol in its tint, its words, and Try Again at the trailing end.
        auto* statusRow = new QHBoxLayout();
        statusRow->setSpacing(8);
        statusSymbol_ = new QLabel(console);
        statusSymbol_->setObjectName("phoneConsoleStatusSymbol");
        statusRow->addWidget(statusSymbol_, 0, Qt::AlignTop);
        status_ = new QLabel(console);
        status_->setObjectName("phoneConsoleStatus");
        status_->setWordWrap(true);
        statusRow->addWidget(status_, 1, Qt::AlignTop);
        tryAgain_ = new QPushButton("Try Again", console);
        tryAgain_->setObjectName("phoneConsoleTryAgain");
        connect(tryAgain_, &QPushButton::clicked, this, [this] { phone_->tryAgain(); });
        statusRow->addWidget(tryAgain_, 0, Qt::AlignTop);
        consoleLayout->addLayout(statusRow);
        // Its own question first, then what its terminal shows.
        question_ = new QWidget(console);
        question_->setObjectName("phoneConsoleQuestion");
        questionLayout_ = new QVBoxLayout(question_);
        questionLayout_->setContentsMargins(0, 0, 0, 0);
        consoleLayout->addWidget(question_);
        // The console's start-up screen, under a heading that says whose screen it is.
        screenBox_ = new QWidget(console);
        screenBox_->setObjectName("phoneConsoleScreenBox");
        auto* screenLayout = new QVBoxLayout(screenBox_);
        screenLayout->setContentsMargins(0, 0, 0, 0);
        screenLayout->setSpacing(6);
        screenLayout->addWidget(new QLabel(screenHeading, screenBox_));
        // A box of a fixed height that scrolls: a screen of any length leaves the pane as it is.
        auto* scroll = new QScrollArea(screenBox_);
        scroll->setObjectName("phoneConsoleScreenScroll");
        scroll->setFixedHeight(screenBoxHeight);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // The text colour at 13 of 255, about 5 percent, tints the box: black text gives a faint
        // grey, white text a faint lightening.
        const QColor text = palette().color(QPalette::WindowText);
        // The object name in the selectors has to match the one set above. The second rule reaches
        // the label through the viewport, its parent after setWidget(), and keeps it transparent
        // although setWidget() turns on its background fill.
        scroll->setStyleSheet(QStringLiteral("#phoneConsoleScreenScroll { background: rgba(%1, %2, %3, 13); border-radius: 6px; }"
                                             " #phoneConsoleScreenScroll > QWidget > QLabel { background: transparent; }")
                                  .arg(text.red())
                                  .arg(text.green())
                                  .arg(text.blue()));
        scroll->viewport()->setAutoFillBackground(false);
        screen_ = new QLabel(scroll);
        screen_->setObjectName("phoneConsoleScreen");
        // Sized from the pane's font with a floor of 6: 13 points give 11.5, while 7 would give
        // 5.5 and becomes 6. A font set in pixels reports -1 and also gets 6.
        QFont caption = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // The caption size: a little under the pane's text.
        caption.setPointSizeF(std::max(6.0, font().pointSizeF() - 1.5));
        screen_->setFont(caption);
        screen_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        screen_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        screen_->setContentsMargins(6, 6, 6, 6);
        screen_->setAutoFillBackground(false);
        scroll->setWidget(screen_);
        screenLayout->addWidget(scroll);
        consoleLayout->addWidget(screenBox_);
        startedAnew_ = new QWidget(console);
        auto* anewRow = new QHBoxLayout(startedAnew_);
        anewRow->setContentsMargins(0, 0, 0, 0);
        anewRow->addWidget(helpText(startedAnewText, startedAnew_), 1);
        auto* dismiss = new QPushButton("Got it", startedAnew_);
        connect(dismiss, &QPushButton::clicked, this, [this] { phone_->dismissStartedAnew(); });
        anewRow->addWidget(dismiss);
        consoleLayout->addWidget(startedAnew_);
    }
    layout->addWidget(console);

    auto* folders = new QGroupBox(this);
    auto* foldersLayout = new QVBoxLayout(folders);
    auto* form = new QFormLayout;
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    folder_ = new QLabel(folders);
    folder_->setObjectName("newFoldersParent");
    choose_ = new QPushButton("Choose…", folders);
    connect(choose_, &QPushButton::clicked, this, [this] { choose(); });
    row->addWidget(folder_, 1);
    row->addWidget(choose_);
    form->addRow("New folders go in:", row);
    foldersLayout->addLayout(form);
    foldersLayout->addWidget(helpText("Folders you make from the Claude app go here. If this folder doesn’t exist yet, "
                                      "Moorwick creates it the first time you make one.",
                                      folders));
    layout->addWidget(folders);

    auto* log = new QGroupBox("From the Claude app", this);
    logLayout_ = new QVBoxLayout(log);
    showLog({});
    layout->addWidget(log);
    layout->addStretch(1);

    new ObservedRender(this, [this] { render(); });
}

void PhoneSettingsView::render() {
    {
        // Blocks the toggled handler, which would write the value just read back to the settings.
        // The scope ends the block before anything else is updated.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(settings_->phoneConsole());
    }
    if (phone_) {
        const PhoneConsoleStatusLine line = PhoneConsoleStatusLine::of(phone_->status.get());
        status_->setText(QString::fromStdString(line.words));
        const QColor tint = resolvedColor(line.tint == PhoneConsoleStatusLine::Tint::green    ? StateColor::green
                                          : line.tint == PhoneConsoleStatusLine::Tint::orange ? StateColor::orange
                                                                                              : StateColor::secondary,
                                          palette());
        const int size = status_->fontMetrics().height();
        statusSymbol_->setPixmap(MachineSymbols::pixmap(line.symbol, size, tint, devicePixelRatioF()));
        // The label keeps only pixels, so the symbol's name and tint are also stored as
        // properties, where they can be read back.
        statusSymbol_->setProperty("symbol", QString::fromStdString(line.symbol));
        statusSymbol_->setProperty("tint", tint);
        tryAgain_->setVisible(line.offersTryAgain);
        // No value hides the box and empties its text; an empty string counts as a screen and
        // shows an empty box.
        const std::optional<std::string>& screen = phone_->startupScreen.get();
        screenBox_->setVisible(screen.has_value());
        screen_->setText(QString::fromStdString(screen.value_or("")));
        showQuestion(phone_->ownQuestion.get());
        startedAnew_->setVisible(phone_->startedAnew.get());
        showLog(phone_->log.get());
    }
    // Outside the test for a console, as the folder comes from the settings. The label gets the
    // short form and the tooltip the whole path.
    const std::filesystem::path& parent = settings_->newFoldersParent();
    folder_->setText(QString::fromStdString(shown(parent, home_)));
    folder_->setToolTip(QString::fromStdString(FilePathText::trimmed(parent.native())));
}

// For the sequence A, A, none, A this builds a view, keeps it, removes it, and builds a fresh one,
// so ticks survive the second call but not the third.
void PhoneSettingsView::showQuestion(const std::optional<StartupMenu>& menu) {
    question_->setVisible(menu.has_value());
    if (menu == shownQuestion_) return;
    shownQuestion_ = menu;
    // takeAt() gives up the layout item, and deleting that would leave its widget alive, so both
    // are deleted here; the loop ends at the null an empty layout returns.
    while (QLayoutItem* item = questionLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!menu) return;
    // A different question is a new view with fresh checks; the same one published again keeps it.
    questionLayout_->addWidget(new PhoneConsoleOwnQuestionView(phone_, *menu, question_));
}

void PhoneSettingsView::showLog(const std::vector<PhoneConsoleLog::Entry>& entries) {
    // render() comes here for status changes too; keeping the view for an equal log keeps its
    // scroll position.
    if (shownLog_ == entries) return;
    shownLog_ = entries;
    // Deleting the old view also takes it out of logLayout_, so the new one takes its place.
    delete logView_;
    logView_ = new PhoneConsoleLogView(entries, DayCalendar::current(), this);
    logLayout_->addWidget(logView_);
}

void PhoneSettingsView::choose() {
    const std::filesystem::path start = settings_->newFoldersParent();
    // The coroutine reads its captures from the lambda object, so the lambda is handed to UITask
    // below rather than called here, where it would die with this function. For the same reason
    // start is a copy. guard tells whether the pane still exists once the dialog is done.
    auto choosing = [this, start, guard = QPointer<PhoneSettingsView>(this)](std::stop_token) -> QCoro::Task<> {
        auto* panel = new QFileDialog(window(), "Choose Folder", QString::fromStdString(start.string()));
        // The dialog belongs to the window, which can delete it while it is open; kept turns null
        // when that happens.
        QPointer<QFileDialog> kept(panel);
        panel->setFileMode(QFileDialog::Directory);
        panel->setOption(QFileDialog::ShowDirsOnly);
        panel->setOption(QFileDialog::DontUseNativeDialog);
        panel->setLabelText(QFileDialog::Accept, "Choose");
        FolderChooser::showMessage(*panel, QStringLiteral("New folders made from the Claude app go here."));
        // The pane and the dialog can both go during this wait, so neither is touched until guard
        // or kept has been tested.
        const std::optional<int> result = co_await openAndAwait(panel);
        if (!kept) co_return;
        // Read before the dialog is deleted on the next line. A cancelled dialog has to be deleted
        // as well, which is why that comes before the result is tested.
        const QStringList folders = kept->selectedFiles();
        delete kept.data();
        if (!guard || result != QDialog::Accepted || folders.isEmpty()) co_return;
        // Kept as a folder path, ending in "/", as the default is.
        settings_->setNewFoldersParent(std::filesystem::path(folders.front().toStdString()) / "");
    };
    choosing_ = UITask(std::move(choosing), "choose the new folders' parent");
}

}  // namespace kestrow
