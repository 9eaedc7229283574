#include "KestrowUI/Window/WindowStatusBar.h"

#include "KestrowUI/NewSession/NewSessionSheet.h"
#include "KestrowUI/Window/GitSegment.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"

#include <QHBoxLayout>
#include <QLabel>

namespace kestrow {

namespace {

QLabel* item(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

void WindowStatusBar::addTrailing(QWidget* item) {
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->insertWidget(row->indexOf(folderMissing_), item);
}

void WindowStatusBar::addLeading(QWidget* item) {
    auto* row = static_cast<QHBoxLayout*>(layout());
    row->insertWidget(row->indexOf(spacer_), item);
}

void WindowStatusBar::showGit(const std::optional<GitObservation>& observation, bool folderIsMissing) {
    gitSegment_->show(observation, folderIsMissing);
    if (observation) {
        git_->hide();
    }
}

void WindowStatusBar::showMachineGit(const std::optional<MachineGitSegment::Inputs>& inputs) {
    machineGit_->show(inputs);
    if (inputs) {
        git_->hide();
    }
}

WindowStatusBar::WindowStatusBar(AwaitableClock& timers, std::function<Date()> now, QWidget* parent) : QFrame(parent) {
    setObjectName("windowStatusBar");
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 3, 10, 3);
    layout->setSpacing(16);
    folder_ = item(this, "statusFolder");
    git_ = item(this, "statusGit");
    runState_ = item(this, "statusRunState");
    agent_ = item(this, "statusAgent");
    layout->addWidget(folder_);
    layout->addWidget(git_);
    gitSegment_ = new GitSegment(this);
    gitSegment_->setForegroundRole(QPalette::PlaceholderText);
    gitSegment_->hide();
    layout->addWidget(gitSegment_);
    machineGit_ = new MachineGitSegment(timers, std::move(now), this);
    machineGit_->setForegroundRole(QPalette::PlaceholderText);
    machineGit_->hide();
    layout->addWidget(machineGit_);
    spacer_ = new QWidget(this);
    spacer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(spacer_, 1);
    folderMissing_ = new QLabel(tr("Folder missing"), this);
    folderMissing_->setObjectName("statusFolderMissing");
    QPalette orange = folderMissing_->palette();
    orange.setColor(QPalette::WindowText, QColor(0xE6, 0x7E, 0x22));
    folderMissing_->setPalette(orange);
    folderMissing_->hide();
    layout->addWidget(folderMissing_);
    layout->addWidget(runState_);
    cost_ = item(this, "statusCost");
    layout->addWidget(cost_);
    layout->addWidget(agent_);
}

WindowStatusBar::Items WindowStatusBar::items(const std::optional<SessionSummary>& front, RunState state,
                                              const std::string& machineName) {
    if (!front) {
        return {};
    }
    Items shown;
    if (const auto& folder = front->workingDirectory ? front->workingDirectory : front->projectDirectory) {
        // A folder's path is written with its final separator; the bar shows the folder itself.
        shown.folder = NewSessionSheet::abbreviated(FilePathText::trimmed(folder->native()));
        shown.folderHelp = FilePaths::key(*folder);
    }
    if (front->gitBranch) {
        shown.git = "⎇ " + *front->gitBranch;
    }
    shown.folderMissing = front->project && front->project->isMissing;
    switch (state) {
        case RunState::running:
            shown.runState = "Running";
            break;
        case RunState::none:
            // Not running here says nothing of elsewhere: the row and Resume tell that, so the
            // bar claims neither.
            break;
        case RunState::unknown:
            shown.runState = "Unknown";
            shown.runStateHelp = "Whether this session is running is unknown until " + machineName + " answers.";
            break;
    }
    shown.agent = std::string(displayName(front->provider));
    return shown;
}

void WindowStatusBar::show(const Items& items) {
    const auto put = [](QLabel* label, const std::string& text) {
        label->setText(QString::fromStdString(text));
        label->setVisible(!text.empty());
    };
    put(folder_, items.folder);
    folder_->setToolTip(QString::fromStdString(items.folderHelp));
    folderMissing_->setVisible(items.folderMissing);
    put(git_, items.git);
    put(runState_, items.runState);
    runState_->setToolTip(QString::fromStdString(items.runStateHelp));
    put(cost_, items.cost);
    cost_->setToolTip(QString::fromStdString(items.costHelp));
    put(agent_, items.agent);
}

}  // namespace kestrow
