#include "KestrowUI/Window/WindowStatusBar.h"

#include "KestrowUI/Base/ElidedLabel.h"
#include "KestrowUI/Common/GitPresentation.h"
#include "KestrowUI/Common/ProviderMarkView.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Machines/MachineIcon.h"
#include "KestrowUI/Machines/MachineSymbols.h"
#include "KestrowUI/Machines/MachineWording.h"
#include "KestrowUI/NewSession/NewSessionSheet.h"
#include "KestrowUI/Sessions/SessionRowView.h"
#include "KestrowUI/Window/GitLineLabel.h"
#include "KestrowUI/Window/GitSegment.h"
#include "KestrowCore/Files/FilePaths.h"
#include "KestrowModel/FilePathText.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrow {

namespace {

QLabel* item(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// The whole pixels a text takes: its fractional width rounded up, as the cutting measures it.
int wholeWidth(const QFont& font, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// Shows `text` cut to `room` with `mode`, or hides the label where the room would show little more
// than the ellipsis; true when it had to be cut. A text that fits is never cut: the system's
// cutting may cut one given exactly its own width.
bool putCut(QLabel* label, const QString& text, bool wanted, int room, Qt::TextElideMode mode) {
    const bool shows = wanted && room >= ElidedLabel::leastReadable(label->fontMetrics(), text, mode);
    const bool fits = room >= wholeWidth(label->font(), text);
    const QString shown = shows && !fits ? label->fontMetrics().elidedText(text, mode, room) : text;
    if (label->text() != shown) label->setText(shown);
    if (label->isHidden() == shows) label->setVisible(shows);
    return shows && shown != text;
}

// A row of a leading icon and its text, 4 apart, as the bar's items with a symbol are.
QWidget* iconRow(QWidget* parent, QWidget* icon, QLabel* text) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    icon->setParent(row);
    text->setParent(row);
    layout->addWidget(icon);
    layout->addWidget(text);
    return row;
}

// The run state's symbol: what the agent asks of the person, else an open circle while it waits
// for input and a filled one otherwise.
std::string runStateSymbol(const ActivityReport& report) {
    if (report.attention != Attention::nothingPending) return attentionSymbol(report.attention);
    return report.state.kind == ShownState::Kind::waitingForInput ? "circle" : "circle.fill";
}

}  // namespace

bool WindowStatusBar::event(QEvent* event) {
    // Before the row lays out again for an item that came, went or changed its width.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) giveRoom();
    return QFrame::event(event);
}

void WindowStatusBar::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    giveRoom();
}

GitLineLabel* WindowStatusBar::shownGit() const {
    if (gitSegment_->hasLine()) return gitSegment_;
    if (machineGit_->hasLine()) return machineGit_;
    return gitWanted_ && git_->hasLine() ? git_ : nullptr;
}

void WindowStatusBar::giveRoom() {
    auto* row = static_cast<QHBoxLayout*>(layout());
    const QMargins margins = row->contentsMargins();
    const int spacing = row->spacing();
    // What the other items leave, counting the gap before each folder or git item shown.
    int spare = contentsRect().width() - margins.left() - margins.right() + spacing;
    for (int i = 0; i < row->count(); ++i) {
        QLayoutItem* item = row->itemAt(i);
        QWidget* widget = item->widget();
        if (item->isEmpty() || widget == folderItem_ || widget == git_ || widget == gitSegment_ || widget == machineGit_) continue;
        spare -= item->sizeHint().width() + spacing;
    }
    // A bar not on screen has no room to share yet: it holds the whole texts.
    if (!isVisible()) spare = std::numeric_limits<int>::max() / 2;
    const bool hasFolder = !folderText_.isEmpty();
    GitLineLabel* git = shownGit();
    // The git item gives first, the folder after it, so the folder reads whole wherever the two
    // cannot; each takes its gap before it, and hides where it would show little more than "…".
    const int machineWidth = folderMachine_->isHidden() ? 0 : folderMachine_->sizeHint().width() + folderItem_->layout()->spacing();
    const int folderWhole = wholeWidth(folder_->font(), folderText_);
    const int folderRoom = std::min(folderWhole, spare - spacing - machineWidth);
    putCut(folder_, folderText_, hasFolder, folderRoom, Qt::ElideLeft);
    if (folderItem_->isHidden() != folder_->isHidden()) folderItem_->setVisible(!folder_->isHidden());
    const int folderTaken = folder_->isHidden() ? 0 : spacing + machineWidth + folderRoom;
    if (git) git->fitTo(std::min(git->wholeWidth(), spare - folderTaken - spacing));
    if (git != git_ && git_->isVisible()) git_->hide();
}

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
        gitWanted_ = false;
        git_->hide();
    }
    giveRoom();
}

void WindowStatusBar::showMachineGit(const std::optional<MachineGitSegment::Inputs>& inputs) {
    machineGit_->show(inputs);
    if (inputs) {
        gitWanted_ = false;
        git_->hide();
    }
    giveRoom();
}

WindowStatusBar::WindowStatusBar(AwaitableClock& timers, std::function<Date()> now, QWidget* parent) : QFrame(parent) {
    setObjectName("windowStatusBar");
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(10);
    // The row is written in the caption font, and is as high as a line of the window's own font:
    // an item with an icon (a published page) fits it without making it taller.
    const int rowHeight = fontMetrics().height();
    setFont(SessionRowView::captionFont(font()));
    // The folder item: the icon of the computer it is on, then its path.
    folderItem_ = new QWidget(this);
    auto* folderRow = new QHBoxLayout(folderItem_);
    folderRow->setContentsMargins(0, 0, 0, 0);
    folderRow->setSpacing(4);
    folderMachine_ = new MachineIcon(folderMachineIconSize, false, folderItem_);
    folderMachine_->setObjectName("statusFolderMachine");
    folder_ = item(folderItem_, "statusFolder");
    folderRow->addWidget(folderMachine_);
    folderRow->addWidget(folder_);
    git_ = new GitLineLabel(this);
    git_->setObjectName("statusGit");
    runState_ = item(this, "statusRunState");
    runStateIcon_ = item(this, "statusRunStateIcon");
    runStateItem_ = iconRow(this, runStateIcon_, runState_);
    runStateItem_->hide();
    agent_ = item(this, "statusAgent");
    agentMark_ = new ProviderMarkView(ProviderID::claude, agentMarkSize, this);
    agentMark_->setObjectName("statusAgentMark");
    agentItem_ = iconRow(this, agentMark_, agent_);
    agentItem_->hide();
    layout->addWidget(folderItem_);
    layout->addWidget(git_);
    gitSegment_ = new GitSegment(this);
    gitSegment_->hide();
    layout->addWidget(gitSegment_);
    machineGit_ = new MachineGitSegment(timers, std::move(now), this);
    machineGit_->hide();
    layout->addWidget(machineGit_);
    spacer_ = new QWidget(this);
    spacer_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    spacer_->setMinimumHeight(rowHeight);
    layout->addWidget(spacer_, 1);
    folderMissing_ = new QLabel(tr("Folder missing"), this);
    folderMissing_->setObjectName("statusFolderMissing");
    QPalette orange = folderMissing_->palette();
    orange.setColor(QPalette::WindowText, QColor(0xE6, 0x7E, 0x22));
    folderMissing_->setPalette(orange);
    folderMissing_->hide();
    layout->addWidget(folderMissing_);
    layout->addWidget(runStateItem_);
    cost_ = item(this, "statusCost");
    layout->addWidget(cost_);
    layout->addWidget(agentItem_);
}

WindowStatusBar::Items WindowStatusBar::items(const std::optional<SessionSummary>& front, RunState state,
                                              const std::string& machineName,
                                              const std::optional<std::string>& machineHome,
                                              const std::optional<ReportedActivity>& activity) {
    if (!front) {
        return {};
    }
    Items shown;
    if (const auto& folder = front->workingDirectory ? front->workingDirectory : front->projectDirectory) {
        // A folder's path is written with its final separator; the bar shows the folder itself.
        const std::string path = FilePathText::trimmed(folder->native());
        shown.folder = front->machine() ? MachineWording::abbreviated(path, machineHome) : NewSessionSheet::abbreviated(path);
        shown.folderHelp = FilePaths::key(*folder);
    }
    if (const auto branch = GitPresentation::transcriptBranch(*front)) {
        shown.git = "⎇ " + *branch;
    }
    shown.folderMissing = front->project && front->project->isMissing;
    // An agent that reported nothing yet reads "Running", in the working state's green.
    const ActivityReport report = activity ? ActivityReport::withRequest(*activity) : ActivityReport::working();
    switch (state) {
        case RunState::running:
        case RunState::stopping:
            shown.runState = state == RunState::stopping ? stoppingCaption : activity ? report.label() : "Running";
            shown.runStateSymbol = runStateSymbol(report);
            shown.runStateColor = report.indicatorColor();
            break;
        case RunState::none:
            // Not running here says nothing of elsewhere: the row and Resume tell that, so the
            // bar claims neither.
            break;
        case RunState::unknown:
            shown.runState = "Unknown";
            shown.runStateSymbol = "circle";
            shown.runStateHelp = "Whether this session is running is unknown until " + machineName + " answers.";
            break;
    }
    shown.agent = std::string(displayName(front->provider));
    shown.provider = front->provider;
    return shown;
}

void WindowStatusBar::show(const Items& items) {
    const auto put = [](QLabel* label, const std::string& text) {
        label->setText(QString::fromStdString(text));
        label->setVisible(!text.empty());
    };
    folderText_ = QString::fromStdString(items.folder);
    gitWanted_ = true;
    put(folder_, items.folder);
    folder_->setToolTip(QString::fromStdString(items.folderHelp));
    // The icon's own help stays off: the item's help already names the computer.
    folderMachine_->setBadge(items.folder.empty() ? std::nullopt : items.machine);
    if (items.machine && !items.folder.empty()) folderMachine_->setToolTip(folder_->toolTip());
    folderMissing_->setVisible(items.folderMissing);
    git_->showLine(QString::fromStdString(items.git));
    put(runState_, items.runState);
    runState_->setToolTip(QString::fromStdString(items.runStateHelp));
    runStateItem_->setToolTip(runState_->toolTip());
    runStateItem_->setVisible(!items.runState.empty());
    const QColor stateColour = resolvedColor(items.runStateColor, palette());
    QPalette statePalette = runState_->palette();
    statePalette.setColor(runState_->foregroundRole(), stateColour);
    runState_->setPalette(statePalette);
    if (items.runStateSymbol.empty()) {
        runStateIcon_->clear();
        runStateIcon_->hide();
    } else {
        // The symbol at the caption's small scale, as high as the text's capitals.
        const int symbolSize = std::max(8, runState_->fontMetrics().capHeight() + 3);
        runStateIcon_->setPixmap(MachineSymbols::pixmap(items.runStateSymbol, symbolSize, stateColour, devicePixelRatioF()));
        runStateIcon_->show();
    }
    put(cost_, items.cost);
    cost_->setToolTip(QString::fromStdString(items.costHelp));
    put(agent_, items.agent);
    agentItem_->setVisible(!items.agent.empty());
    agentMark_->setProvider(items.provider);
    giveRoom();
}

}  // namespace kestrow
