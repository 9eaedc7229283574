#include "KestrowUI/Settings/PhoneSettingsView.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Settings/PhoneConsoleViews.h"
#include "KestrowUI/Settings/SettingsPaneParts.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrow {

namespace {

using namespace SettingsPaneParts;

}  // namespace

std::string PhoneSettingsView::shown(const std::filesystem::path& folder, const std::string& home) {
    std::string path = folder.string();
    std::string base = home;
    if (!base.empty() && base.back() == '/') base.pop_back();
    std::string result = path;
    if (!base.empty()) {
        if (path == base || path == base + "/") {
            result = "~";
        } else if (path.rfind(base + "/", 0) == 0) {
            result = "~/" + path.substr(base.size() + 1);
        }
    }
    if (result.size() >= 2 && result.back() == '/') result.pop_back();
    return result;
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
    if (phone_) {
        status_ = new QLabel(console);
        status_->setObjectName("phoneConsoleStatus");
        status_->setWordWrap(true);
        consoleLayout->addWidget(status_);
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
    choose_->setEnabled(false);
    row->addWidget(folder_, 1);
    row->addWidget(choose_);
    form->addRow("New folders go in:", row);
    foldersLayout->addLayout(form);
    foldersLayout->addWidget(notYetText(notYet, folders));
    foldersLayout->addWidget(helpText("Folders you make from the Claude app go here. If this folder doesn’t exist yet, "
                                      "Moorwick creates it the first time you make one.",
                                      folders));
    layout->addWidget(folders);

    auto* log = new QGroupBox("From the Claude app", this);
    auto* logLayout = new QVBoxLayout(log);
    logLayout->addWidget(new PhoneConsoleLogView({}, DayCalendar::current(), log));
    layout->addWidget(log);
    layout->addStretch(1);

    new ObservedRender(this, [this] { render(); });
}

void PhoneSettingsView::render() {
    {
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(settings_->phoneConsole());
    }
    if (status_) {
        status_->setText(QString::fromStdString(PhoneConsoleStatusLine::of(phone_->status.get()).words));
    }
    const std::filesystem::path& parent = settings_->newFoldersParent();
    folder_->setText(QString::fromStdString(shown(parent, home_)));
    folder_->setToolTip(QString::fromStdString(FilePathText::trimmed(parent.native())));
}

}  // namespace kestrow
