#include "KestrowUI/Window/RootView.h"

#include "KestrowUI/Editor/KeyboardWatch.h"
#include "KestrowUI/Window/RootViewHost.h"
#include "KestrowUI/Window/SessionSheets.h"
#include "KestrowUI/Window/SessionSheetsHost.h"
#include "KestrowUI/Window/ShellPaneSplit.h"
#include "KestrowUI/WindowSessions/SessionEdits.h"
#include "KestrowUI/WindowSessions/SessionMachines.h"
#include "KestrowUI/WindowSessions/SessionResumes.h"
#include "KestrowUI/WindowSessions/SessionStops.h"
#include "KestrowUI/WindowSessions/TerminalLinks.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"
#include "KestrowUI/Files/EditorPane.h"
#include "KestrowUI/Files/FileAlerts.h"
#include "KestrowUI/Files/FilePanel.h"
#include "KestrowUI/Files/FilesWorkspace.h"
#include "KestrowUI/FileTree/FileTreeView.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/FailureBanner.h"
#include "KestrowUI/Sessions/SessionBrowserModel.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/Files/SaveCueItem.h"
#include "KestrowUI/Files/UnsavedFilesItem.h"
#include "KestrowUI/Base/Announcer.h"

#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowUI/Base/DesktopTitle.h"
#include "KestrowUI/Base/Divider.h"
#include "KestrowUI/Windows/WindowRegistry.h"
#include "KestrowUI/Windows/WindowFrame.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Window/ArtifactItem.h"
#include "KestrowUI/Window/EmptyWorkspaceView.h"
#include "KestrowUI/Window/LinkNoticeOverlay.h"
#include "KestrowUI/Window/WorkspaceNotices.h"
#include "KestrowUI/Settings/WelcomeView.h"
#include "KestrowUI/Sessions/SessionRestarting.h"
#include "KestrowUI/Window/EarlierColoursBanner.h"
#include "KestrowUI/Window/EndedBanner.h"
#include "KestrowUI/Window/LaunchFailureAlert.h"
#include "KestrowUI/Usage/PlanUsagePresentation.h"
#include "KestrowUI/Usage/PlanUsageWatch.h"
#include "KestrowUI/Window/ProgramCopyItem.h"
#include "KestrowUI/Window/RemoteNoteItem.h"
#include "KestrowUI/Window/RemoteOverlayView.h"
#include "KestrowUI/Window/ResumeBar.h"
#include "KestrowUI/Window/SessionPreviewModel.h"
#include "KestrowUI/Window/SessionPreviewView.h"
#include "KestrowUI/Window/StartingSessionView.h"
#include "KestrowUI/Window/StopNoticeView.h"
#include "KestrowUI/Window/TabStrip.h"
#include "KestrowUI/Window/TerminalContainer.h"
#include "KestrowUI/Window/TypedAheadKeys.h"
#include "KestrowUI/Window/WindowFocus.h"
#include "KestrowUI/Overview/OverviewGrid.h"
#include "KestrowUI/Window/WindowStatusBar.h"
#include "KestrowUI/Window/WindowToolbar.h"
#include "KestrowUI/Switcher/SwitcherOverlay.h"
#include "KestrowUI/Overview/SessionOverviewView.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include <QDir>
#include <QPointer>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrow {

namespace {

std::optional<SessionRunner::Running> frontRecord(const RootViewHost& model) {
    const auto& front = model.windowSessions().openSession();
    const auto& runner = model.sessionRunner();
    if (!front || !runner) {
        return std::nullopt;
    }
    const auto key = runner->heldKey(*front);
    return key ? runner->runningRecord(*key) : std::nullopt;
}

// The conversation the window lists that a launch was seen writing, when it wrote exactly one
// of its agent's: an ended launch's tab not yet bound to it (the store listed it only after the
// agent ended, or the binding could not move the launch's marks) stands for that conversation.
std::optional<SessionSummary> listedConversationOf(const RootViewHost& model, const SessionRunner::Running& record) {
    const auto written = record.ownConversations();
    if (written.size() != 1) return std::nullopt;
    for (const auto& row : model.sessionBrowser().rows()) {
        if (row.key == written.front()) return row;
    }
    return std::nullopt;
}

// A runner without terminals has no colours of its own to give.
std::optional<TerminalAppearance> givenColours(const TerminalAppearance& look) {
    if (!look.background.isValid() || !look.foreground.isValid()) return std::nullopt;
    return look;
}

// The look of the session's terminal for what is drawn over, beside or in place of it, through
// the runner: the colours of the terminal the runner holds for it, else its own theme's, with or
// without a record of it (its computer's sessions not read yet, a computer not connected); none
// without a runner.
std::optional<TerminalAppearance> sessionAppearance(const RootViewHost& model, const SessionSummary& session) {
    const auto& runner = model.sessionRunner();
    if (!runner) return std::nullopt;
    const auto held = runner->heldKey(session);
    return givenColours(held ? runner->terminalAppearance(*held) : runner->terminalAppearance(session));
}

// The colours of the front session's terminal, or the desktop's without a runner.
RemoteOverlayView::Colours terminalColours(const RootViewHost& model, const QWidget& widget) {
    const auto& front = model.windowSessions().openSession();
    if (const auto look = front ? sessionAppearance(model, *front) : std::nullopt) return {look->background, look->foreground};
    return {widget.palette().color(QPalette::Base), widget.palette().color(QPalette::Text)};
}

}  // namespace

RootView::RootView(std::shared_ptr<RootViewHost> model, TerminalViewRegistry* terminals, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), terminals_(terminals) {
    setObjectName("rootView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    panes_ = new QSplitter(Qt::Horizontal, this);
    panes_->setObjectName("windowPanes");
    panes_->setChildrenCollapsible(false);
    panes_->setHandleWidth(1);
    panes_->addWidget(makeSidebar());
    panes_->addWidget(makeWorkspace());
    panes_->setStretchFactor(0, 0);
    panes_->setStretchFactor(1, 1);
    panes_->handle(1)->installEventFilter(this);
    layout->addWidget(panes_);
    connect(panes_, &QSplitter::splitterMoved, this, [this](int position, int) {
        if (!placingPanes_) {
            model_->setSidebarWidth(position, width());
        }
    });
    // Through the window's resumes, never straight to the runner: the launch guard, the question
    // about a copy running elsewhere and bringing the tab to the front all happen there.
    hooks.resume = [weak = std::weak_ptr<RootViewHost>(model_)](const SessionSummary& session,
                                                           std::optional<std::filesystem::path> folder) {
        if (auto model = weak.lock()) model->sessionResumes().resume(session, std::move(folder));
    };
    model_->sessionEdits().offerFolderChooser(&ResumeBar::chooseFolder);
    hooks.isResuming = [weak = std::weak_ptr<RootViewHost>(model_)](const SessionSummary& session) {
        auto model = weak.lock();
        return model && model->windowSessions().starting->isStarting(session.key);
    };
    hooks.isRestarting = [weak = std::weak_ptr<RootViewHost>(model_)](const SessionSummary& session) {
        auto model = weak.lock();
        return model && model->windowSessions().starting->isRestarting(session.key);
    };
    hooks.indexHasSettled = [weak = std::weak_ptr<RootViewHost>(model_)] {
        auto model = weak.lock();
        return model && model->indexHasSettled();
    };
    hooks.connectMachine = [weak = std::weak_ptr<RootViewHost>(model_)](const SessionSummary& session) {
        if (auto model = weak.lock()) model->sessionMachines().connectMachine(session);
    };
    hooks.acknowledgeInput = [weak = std::weak_ptr<RootViewHost>(model_)](const SessionSummary& session) {
        if (auto model = weak.lock()) model->sessionMachines().acknowledgeInput(session);
    };
    hooks.remoteOverlay = [weak = std::weak_ptr<RootViewHost>(model_)](const SessionSummary& session, std::optional<Date> at) {
        auto model = weak.lock();
        return model ? model->sessionMachines().remoteOverlay(session, at) : std::nullopt;
    };
    makeToolbar();
    sheets_ = new SessionSheets(model_->sessionSheetsHost(), this);
    // The front view: the terminal in front, else the overview when the person asked for it.
    focus_ = new WindowFocus(this, [this] {
        if (!terminalAwaited_ && terminal_ && terminal_->focusTerminal()) return true;
        // No terminal to type into yet: the session area takes what is typed for the front tab
        // until it comes.
        if (typedAhead_ && typedAhead_->heldFor() &&
            (shown_ == Content::overlay || shown_ == Content::starting || terminalAwaited_)) {
            content_->setFocus(Qt::OtherFocusReason);
            return true;
        }
        if (shown_ != Content::overview || !model_->isOverviewAsked()) return false;
        overview_->grid()->setFocus(Qt::OtherFocusReason);
        return true;
    });
    SessionSheets::Hooks sheetHooks;
    sheetHooks.stopMessage = [weak = std::weak_ptr<RootViewHost>(model_)](const SessionSummary& session) {
        auto model = weak.lock();
        return model ? model->sessionStops().stopMessage(session) : std::string();
    };
    sheetHooks.answerStop = [weak = std::weak_ptr<RootViewHost>(model_)](bool stopping) {
        if (auto model = weak.lock()) model->sessionStops().answerStopQuestion(stopping);
    };
    sheets_->setHooks(std::move(sheetHooks));
    renderer_ = new ObservedRender(this, [this] { render(); });
    new SwitcherOverlay(model_->switcherHost(), this);
}

// The files views refer to the window's model, which may go with the members below.
RootView::~RootView() {
    delete fileAlerts_;
    for (QWidget* item : filesItems_) delete item;
    if (files_) {
        delete files_->editorPane();
        delete files_->panel();
    }
}

EditorPane* RootView::editorPane() const { return files_ ? files_->editorPane() : nullptr; }

FilesEnvironment RootView::filesEnvironment() {
    const std::weak_ptr<RootViewHost> weak = model_;
    FilesEnvironment environment;
    environment.files = &model_->workspaceFiles();
    environment.knownBadge = [weak](const MachineID& machine) -> std::optional<MachineBadge> {
        auto model = weak.lock();
        return model ? model->sessionMachines().machineBadge(machine) : std::nullopt;
    };
    environment.machineHome = [weak](const MachineID& machine) -> std::optional<std::string> {
        auto model = weak.lock();
        return model ? model->machineHome(machine) : std::nullopt;
    };
    environment.theme = [weak] {
        auto model = weak.lock();
        return model ? model->editorTheme() : TerminalTheme::kestrowLight();
    };
    environment.announcer = Announcer::accessibility(this);
    environment.home = QDir::homePath().toStdString();
    return environment;
}

LaunchFailureAlert* RootView::launchFailureAlert() const { return sheets_->launchFailures(); }

void RootView::makeToolbar() {
    toolbar_ = new WindowToolbar(model_->toolbarHost(), this);
    const std::weak_ptr<RootViewHost> weak = model_;
    toolbar_->actionsByButton[static_cast<std::size_t>(WindowToolbar::Button::sessionList)] = [weak] {
        if (auto model = weak.lock()) model->setSidebarVisible(!model->showsSessionList());
    };
    toolbar_->actionsByButton[static_cast<std::size_t>(WindowToolbar::Button::filePanel)] = [weak] {
        if (auto model = weak.lock()) model->workspaceFiles().togglePanel();
    };
    toolbar_->actionsByButton[static_cast<std::size_t>(WindowToolbar::Button::terminal)] = [weak] {
        if (auto model = weak.lock()) model->toggleShells();
    };
    toolbar_->actionsByButton[static_cast<std::size_t>(WindowToolbar::Button::overview)] = [weak] {
        if (auto model = weak.lock()) model->toggleOverview();
    };
    toolbar_->actionsByButton[static_cast<std::size_t>(WindowToolbar::Button::newSession)] = [weak] {
        if (auto model = weak.lock()) model->showNewSession(std::optional<std::filesystem::path>());
    };
    toolbar_->actionsByButton[static_cast<std::size_t>(WindowToolbar::Button::switcher)] = [weak] {
        if (auto model = weak.lock()) model->showSwitcher();
    };
}

QWidget* RootView::makeSidebar() {
    sidebar_ = new QFrame(this);
    sidebar_->setObjectName("sidebar");
    sidebar_->setMinimumWidth(static_cast<int>(RootViewHost::narrowestSidebar));
    sidebar_->setMaximumWidth(static_cast<int>(RootViewHost::widestSidebar));
    sidebar_->setAutoFillBackground(true);
    sidebar_->setBackgroundRole(QPalette::Window);
    auto* layout = new QVBoxLayout(sidebar_);
    layout->setContentsMargins(0, 0, 0, 0);
    // Stands in until the session list widget is hosted here.
    auto* placeholder = new QLabel("Sessions", sidebar_);
    placeholder->setObjectName("sidebarPlaceholder");
    placeholder->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    placeholder->setMargin(12);
    placeholder->setForegroundRole(QPalette::PlaceholderText);
    sidebarContent_ = placeholder;
    layout->addWidget(placeholder);
    return sidebar_;
}

void RootView::setSidebarContent(QWidget* content) {
    delete sidebar_->layout()->replaceWidget(sidebarContent_, content);  // the old item is ours
    delete sidebarContent_;
    sidebarContent_ = content;
}

QWidget* RootView::makeWorkspace() {
    auto* column = new QWidget(this);
    column->setObjectName("workspace");
    // The resize handle's pixel counts against the workspace's share.
    column->setMinimumWidth(static_cast<int>(RootViewHost::workspaceMinimumWidth) - 1);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    failureBanner_ = new FailureBanner(column);
    layout->addWidget(failureBanner_);
    layout->addWidget(new WorkspaceNotices(model_->noticesHost(), column));
    tabs_ = new TabStrip(model_->tabsHost(), column);
    tabs_->onCloseOrStop = [this](const SessionSummary& session) { closeOrStop(session); };
    layout->addWidget(tabs_);
    tabsDivider_ = divider(column);
    layout->addWidget(tabsDivider_);
    ended_ = new EndedBanner(column);
    layout->addWidget(ended_);
    endedDivider_ = divider(column);
    layout->addWidget(endedDivider_);
    earlierColours_ = new EarlierColoursBanner(column);
    earlierColours_->onRestart = [this] {
        if (const auto& front = model_->windowSessions().openSession()) model_->sessionRestarting().restart(*front);
    };
    layout->addWidget(earlierColours_);
    earlierColoursDivider_ = divider(column);
    layout->addWidget(earlierColoursDivider_);
    content_ = new QStackedWidget(column);
    content_->setObjectName("sessionContent");
    typedAhead_ = new TypedAheadKeys(*content_, [this](const SessionKey& key) -> QWidget* {
        const auto& front = model_->windowSessions().openSession();
        return front && front->key == key && !terminalAwaited_ ? terminalView() : nullptr;
    });
    empty_ = new EmptyWorkspaceView(content_);
    welcome_ = new WelcomeView(model_->welcomeHost(), false, content_);
    starting_ = new StartingSessionView(content_);
    preview_ = new SessionPreviewView(content_);
    overview_ = new SessionOverviewView(model_->overviewHost(), content_);
    terminal_ = new TerminalContainer(content_);
    overlayInPlace_ = new RemoteOverlayView(content_);
    for (QWidget* page :
         std::initializer_list<QWidget*>{empty_, welcome_, starting_, preview_, overview_, terminal_, overlayInPlace_}) {
        content_->addWidget(page);
    }
    new LinkNoticeOverlay(model_->noticesHost(), *content_);
    overlayOverTerminal_ = new RemoteOverlayView(terminal_);
    overlayOverTerminal_->hide();
    terminal_->installEventFilter(this);
    const auto connect = [this] {
        if (const auto& front = model_->windowSessions().openSession(); front && hooks.connectMachine) {
            hooks.connectMachine(*front);
        }
    };
    overlayInPlace_->onConnect = connect;
    overlayOverTerminal_->onConnect = connect;
    const auto acknowledge = [this] {
        if (const auto& front = model_->windowSessions().openSession(); front && hooks.acknowledgeInput) {
            hooks.acknowledgeInput(*front);
        }
    };
    overlayInPlace_->onDismiss = acknowledge;
    overlayOverTerminal_->onDismiss = acknowledge;
    // The file panel, the session with its shells, the front file's editor beside or below it,
    // and the status bar under those two.
    const FilesEnvironment environment = filesEnvironment();
    auto* footer = new QWidget(column);
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(0, 0, 0, 0);
    footerLayout->setSpacing(0);
    files_ = new FilesWorkspace(environment, new ShellPaneSplit(model_->shellsHost(), content_, nullptr), footer, this, column);
    auto* tree = new FileTreeView(model_->workspaceFiles());
    files_->panel()->onMachine = [tree = QPointer<FileTreeView>(tree)](const std::optional<MachineBadge>& badge) {
        if (tree) tree->setMachine(badge);
    };
    files_->panel()->setTreeView(tree);
    layout->addWidget(files_, 1);
    fileAlerts_ = new FileAlerts(environment, this);
    // Over the top of whatever the session area shows.
    stopNotice_ = new StopNoticeView(model_->shownStopNotices(), content_);
    stopNotice_->onResume = [weak = std::weak_ptr<RootViewHost>(model_)](const StopNotices::Notice& notice) {
        auto model = weak.lock();
        if (!model || !notice.resumable) return;
        model->sessionStops().resumeStopped(notice);
    };
    content_->installEventFilter(this);
    content_->setAutoFillBackground(true);
    content_->setBackgroundRole(QPalette::Base);
    statusDivider_ = divider(footer);
    footerLayout->addWidget(statusDivider_);
    status_ = new WindowStatusBar(*model_->windowTimers(), [clock = model_->wallClock()] { return clock->now(); }, footer);
    footerLayout->addWidget(status_);
    status_->addLeading(new ArtifactItem(model_->artifactsHost(), status_));
    if (model_->sessionRunner() && terminals_) {
        auto* copies = new ProgramCopyItem(model_->sessionRunner(), &terminals_->programCopies(), Announcer{}, status_);
        copies->setForegroundRole(QPalette::PlaceholderText);
        status_->addTrailing(copies);
    }
    filesItems_ = {new OutsideReloadItem(environment, status_), new UnsavedFilesItem(environment, status_)};
    for (QWidget* item : filesItems_) status_->addTrailing(item);
    status_->addTrailing(new RemoteNoteItem(model_->sessionMachines().notes, status_));
    return column;
}

namespace {

// The rest of a name that nobody gave (the folder's name, a dash, the day) after its folder, or
// none for any other name: such a name already says the folder, which the title does not repeat.
std::optional<std::string> afterFolder(const SessionSummary& session) {
    if (session.displayNameSource != SessionSummary::DisplayNameSource::fallback || !session.project) return std::nullopt;
    const std::string folder = session.project->displayName() + " \u2014 ";
    if (!session.displayName.starts_with(folder)) return std::nullopt;
    return session.displayName.substr(folder.size());
}

}  // namespace

std::string RootView::title(const RootViewHost& model) {
    if (const auto& front = model.windowSessions().openSession()) {
        // The folder goes by the list's name for it, as everywhere else.
        if (const auto rest = afterFolder(*front)) return model.sessionBrowser().folderName(*front->project) + " \u2014 " + *rest;
        return front->displayName;
    }
    return "Moorwick";
}

std::string RootView::subtitle(const RootViewHost& model) {
    const auto& front = model.windowSessions().openSession();
    if (!front || !front->project || afterFolder(*front)) return std::string();
    return model.sessionBrowser().folderName(*front->project);
}

RootView::Content RootView::content(bool hasFront, bool showingOverview, bool previewing, bool terminalExists,
                                    bool hasOverlay, bool starting) {
    if (!hasFront) {
        if (showingOverview) return Content::overview;
        return previewing ? Content::preview : Content::empty;
    }
    if (terminalExists) {
        return Content::terminal;
    }
    if (hasOverlay) {
        return Content::overlay;
    }
    return starting ? Content::starting : Content::preview;
}

QWidget* RootView::terminalView() const {
    const auto record = frontRecord(*model_);
    // An ended program's terminal stays, with its last screen, while the runner holds it.
    if (!terminals_ || !record) {
        return nullptr;
    }
    return terminals_->existingView(record->execution.id);
}

std::optional<RemoteSessionWording::Overlay> RootView::overlay(const SessionSummary& session, std::optional<Date> at) const {
    return hooks.remoteOverlay ? hooks.remoteOverlay(session, at) : std::nullopt;
}

void RootView::render() {
    const std::string shownTitle = title(*model_);
    const std::string shownSubtitle = subtitle(*model_);
    if (window() != this) {
        window()->setWindowTitle(desktopTitle(shownSubtitle.empty() ? shownTitle : shownTitle + " — " + shownSubtitle));
    }
    failureBanner_->showError(model_->windowLaunchFailure());
    renderPanes();
    renderTabs();
    renderContent();
}

void RootView::renderPanes() {
    placingPanes_ = true;
    sidebar_->setVisible(model_->showsSessionList());
    const int total = std::max(width(), 1);
    const int list = static_cast<int>(model_->sidebarWidthInWindow(width() > 0 ? width() : 1e9));
    if (model_->showsSessionList()) {
        panes_->setSizes({list, std::max(total - list - panes_->handleWidth(), 1)});
    }
    window()->setMinimumSize(static_cast<int>(model_->minimumWindowWidth()), static_cast<int>(RootViewHost::windowMinimumHeight));
    placingPanes_ = false;
}

void RootView::renderTabs() {
    // The sidebar lists the open sessions itself; the strip stands in for it while it is hidden.
    const bool shows = !model_->showsSessionList() && !model_->windowSessions().openTabs().empty();
    tabs_->setVisible(shows);
    tabsDivider_->setVisible(shows);
}

void RootView::closeOrStop(const SessionSummary& session) {
    // The model asks before a running process is stopped; the window's sheets show the question.
    model_->windowSessions().closeOrStop(session);
}

void RootView::refreshOverlay() {
    if (shown_ != Content::overlay) {
        overlayRedraw_.stop();
        return;
    }
    const auto& front = model_->windowSessions().openSession();
    const auto words = front ? overlay(*front, model_->wallClock()->now()) : std::nullopt;
    if (words) {
        overlayInPlace_->show(*words, false, terminalColours(*model_, *this),
                                  model_->sessionMachines().machineBadge(front->machine()));
        return;
    }
    // The cover has gone and there is still no terminal: choose again, never leave it blank.
    renderer_->renderNow();
}

void RootView::renderContent() {
    QWidget* view = terminalView();
    const auto& front = model_->windowSessions().openSession();
    const auto words = front ? overlay(*front, std::nullopt) : std::nullopt;
    const bool restarting = front && hooks.isRestarting && hooks.isRestarting(*front);
    const bool starting = front && (restarting || (hooks.isResuming && hooks.isResuming(*front)));
    const bool previewing = model_->sessionPreview().previewedSession.get().has_value();
    shown_ = content(front.has_value(), model_->isShowingOverview(), previewing, view != nullptr, words.has_value(), starting);
    if (shown_ != Content::terminal) {
        terminal_->adopt(nullptr);
        overlayOverTerminal_->hide();
    }
    // Typing waits for the front tab's terminal while something brings it: the window taking its
    // sessions back, a computer connecting, a resume or restart under way.
    const bool bringsTerminal = shown_ == Content::terminal || shown_ == Content::starting ||
                                (shown_ == Content::overlay && words->isWaiting);
    const bool frontToCome = !front && model_->isRestoring();
    // The tab held for is no tab any more but the front stands in its place: it took the tab over.
    if (const auto& held = typedAhead_->heldFor(); held && front && *held != front->key) {
        const auto& tabs = model_->windowSessions().openTabs();
        if (std::none_of(tabs.begin(), tabs.end(), [&](const SessionSummary& tab) { return tab.key == *held; })) {
            typedAhead_->renameHeld(front->key);
        }
    }
    // Between two such moments (a cover that comes and goes as the computer answers) what was
    // kept stays for the same front tab.
    const bool keepsHeld = front && typedAhead_->heldFor() == front->key;
    // A computer's tab comes back under a cover before its computer is tried: what was kept for
    // it waits for its terminal, and what is typed meanwhile is refused.
    if (front && !bringsTerminal && !keepsHeld && shown_ != Content::overlay) {
        typedAhead_->letGo();
    } else {
        typedAhead_->holdFor(front ? std::optional(front->key) : std::nullopt, frontToCome);
    }
    typedAhead_->setTaking(bringsTerminal || frontToCome);
    // Nothing came for what the session area kept the keyboard for: it goes on as Qt would give it.
    if (!typedAhead_->heldFor() && !frontToCome && window()->focusWidget() == content_) focusNextChild();
    // A computer's terminal that has not been shown uncovered to its computer's answer yet in this
    // window waits under a cover until the computer answers: what is typed meanwhile waits for it
    // too. Once shown, a cover over it refuses what is typed, as the computer may not take it.
    terminalAwaited_ = shown_ == Content::terminal && words && words->isWaiting && !shownUncovered_.contains(front->key);
    if (shown_ == Content::terminal && !words && !model_->sessionMachines().awaitsFirstAnswer(*front)) {
        shownUncovered_.insert(front->key);
    }
    switch (shown_) {
        case Content::terminal: {
            terminal_->adopt(view);
            TerminalContainer::Hooks terminalHooks;
            terminalHooks.refusesInput = words.has_value();
            terminalHooks.machine = front->machine();
            terminalHooks.openLink = model_->terminalLinks().linkOpener(model_->windowSessions().runningKey(*front).value_or(front->key));
            terminalHooks.refuseDrop = model_->terminalLinks().dropRefusal(model_->windowSessions().runningKey(*front).value_or(front->key));
            terminal_->setHooks(std::move(terminalHooks));
            terminal_->setMarginColour(terminalColours(*model_, *this).background);
            overlayOverTerminal_->setVisible(words.has_value());
            if (words) {
                overlayOverTerminal_->show(*words, true, terminalColours(*model_, *this),
                                  model_->sessionMachines().machineBadge(front->machine()));
                overlayOverTerminal_->setGeometry(terminal_->rect());
                overlayOverTerminal_->raise();
            }
            content_->setCurrentWidget(terminal_);
            // Shown a moment before its computer's first answer covered it: what is typed now
            // waits for that answer with the session area, as it did before the terminal came.
            if (terminalAwaited_ && typedAhead_->heldFor() == front->key && window()->focusWidget() == view) {
                content_->setFocus(Qt::OtherFocusReason);
            }
            typedAhead_->deliver();
            if (const auto asked = model_->windowSessions().terminalToFocus.get(); asked && asked->key == front->key) {
                // One request focuses once: later renders do not pull the keyboard back. The
                // request carries the act it was made under, so a terminal that attaches late
                // gives way to what the person did since.
                model_->windowSessions().terminalToFocus.set(std::nullopt);
                focus_->terminalAsked(asked->act);
            } else if (!terminalAwaited_ && window()->focusWidget() == content_) {
                // The keyboard was the front tab's while its terminal was awaited: the terminal has it now.
                terminal_->focusTerminal();
            }
            break;
        }
        case Content::overlay:
            overlayInPlace_->show(*words, false, terminalColours(*model_, *this),
                                  model_->sessionMachines().machineBadge(front->machine()));
            content_->setCurrentWidget(overlayInPlace_);
            if (words->isWaiting) keyboardToTypedAhead(*front);
            if (!overlayRedraw_.isRunning()) {
                overlayRedraw_.start(*model_->windowTimers(), [] { return overlayRefresh; }, [this] { refreshOverlay(); },
                                     "remote overlay");
            }
            break;
        case Content::starting:
            starting_->show(front->provider, front->displayName, restarting, sessionAppearance(*model_, *front));
            content_->setCurrentWidget(starting_);
            keyboardToTypedAhead(*front);
            break;
        case Content::preview:
            renderPreview(front);
            content_->setCurrentWidget(preview_);
            break;
        case Content::overview:
            content_->setCurrentWidget(overview_);
            break;
        case Content::empty:
            // While the welcome is due it stands where a window without a session says how to begin.
            if (model_->showsWelcome()) {
                content_->setCurrentWidget(welcome_);
                break;
            }
            empty_->show(EmptyWorkspaceView::advice(!model_->sessionBrowser().groups().empty(),
                                                    !model_->windowSessions().openTabs().empty(),
                                                    hooks.indexHasSettled && hooks.indexHasSettled()));
            content_->setCurrentWidget(empty_);
            break;
    }
    if (shown_ != Content::overlay) {
        overlayRedraw_.stop();
    }
    // The page just shown must not cover the notice.
    stopNotice_->raise();
    const auto record = frontRecord(*model_);
    const bool ended = shown_ == Content::terminal && record && record->hasEnded();
    if (ended) {
        const SessionSummary session =
            front->key.namesConversation() ? *front : listedConversationOf(*model_, *record).value_or(*front);
        EndedBanner::Facts facts;
        facts.restarting = hooks.isRestarting && hooks.isRestarting(*front);
        const auto& runner = model_->sessionRunner();
        facts.stopAsked = runner && runner->wasStopAsked(record->session);
        facts.hasRunner = runner != nullptr;
        const std::optional<bool> stored = model_->hasStoredConversation(session);
        facts.blockedReason = runner ? runner->resumeBlockedReason(session, stored) : std::nullopt;
        facts.droppedSentence = model_->sessionMachines().connectionDroppedSentence(*front);
        facts.conversationKept = session.key.prefix() != "launch" && session.availability != SessionAvailability::transcriptDeleted &&
                                 session.availability != SessionAvailability::nothingSaved;
        facts.nothingSaved = runner ? runner->savedNothing(session, stored) : session.availability == SessionAvailability::nothingSaved;
        facts.namesConversation = session.key.namesConversation();
        facts.provider = session.provider;
        ended_->show(*record->execution.exitStatus, facts);
        ended_->onResume = [this, session, tab = front->key, startsAnew = facts.nothingSaved || !facts.namesConversation] {
            if (startsAnew) {
                // A resume would find nothing: a new session, in the same folder when it is here.
                model_->showNewSession(session.machine() ? std::nullopt : std::optional(session.workingDirectory.value_or(
                                                                              std::filesystem::path())));
            } else if (hooks.resume) {
                // The launch's tab goes over to the conversation it resumes, as a restart's does.
                if (session.key != tab) model_->windowSessions().replaceTab({tab}, session);
                hooks.resume(session, std::nullopt);
            }
        };
    } else {
        ended_->hide();
    }
    endedDivider_->setVisible(ended);
    // A running agent whose theme changed since it started says so on its own tab.
    const bool earlierColours = shown_ == Content::terminal && record && !record->hasEnded() &&
                                model_->sessionRunner()->keepsEarlierColours(record->session);
    if (earlierColours) {
        earlierColours_->show(record->execution.provider, model_->sessionRestarting().canRestart(*front));
    } else {
        earlierColours_->hide();
    }
    earlierColoursDivider_->setVisible(earlierColours);
    WindowStatusBar::RunState state = WindowStatusBar::RunState::none;
    if (front && model_->windowSessions().isRunningStateUnknown(*front)) {
        // Its computer is out of reach: nobody can tell whether the agent still runs there.
        state = WindowStatusBar::RunState::unknown;
    } else if (record && !record->hasEnded()) {
        state = model_->sessionRunner()->stopsAsked.get().contains(record->execution.id) ? WindowStatusBar::RunState::stopping
                                                                                          : WindowStatusBar::RunState::running;
    }
    const auto badge = front ? model_->sessionMachines().machineBadge(front->machine()) : std::nullopt;
    const auto machineHome = front && front->machine() ? model_->machineHome(*front->machine()) : std::nullopt;
    WindowStatusBar::Items items = WindowStatusBar::items(front, state, badge ? badge->name : "its computer", machineHome,
                                                        record && !record->hasEnded() ? record->activity : std::nullopt);
    // The panel follows the front session's folder: its tree finds the folder gone before the index does.
    const bool folderGone = front && model_->workspaceFiles().isRootGone();
    items.folderMissing = items.folderMissing || folderGone;
    if (front && front->machine()) {
        items.machine = badge;
        if (!items.folderHelp.empty()) items.folderHelp = (badge ? badge->name : std::string("another computer")) + ": " + items.folderHelp;
    }
    if (const auto report = front ? model_->report(*front) : std::nullopt) {
        // A cost shows only where the account is known to pay per use.
        const auto watch = PlanUsageWatch::shared().get();
        const std::optional<bool> hasPlan = watch ? watch->hasPlan(front->provider) : std::nullopt;
        if (const auto cost = PlanUsagePresentation::sessionCost(*report, front->provider, hasPlan, QLocale())) {
            items.cost = cost->text;
            items.costHelp = cost->help;
        }
    }
    status_->show(items);
    if (front && !front->machine()) {
        status_->showGit(model_->frontGit(), items.folderMissing);
        status_->showMachineGit(std::nullopt);
    } else {
        status_->showGit(std::nullopt, false);
        status_->showMachineGit(machineGitInputs(front));
    }
    status_->setVisible(front.has_value());
    statusDivider_->setVisible(front.has_value());
}

std::optional<MachineGitSegment::Inputs> RootView::machineGitInputs(const std::optional<SessionSummary>& front) const {
    if (!front || !front->machine()) return std::nullopt;
    const auto badge = model_->sessionMachines().machineBadge(front->machine());
    return MachineGitSegment::Inputs{model_->frontGitKept(), model_->frontGit(), *front,
                                     badge ? badge->name : "another computer"};
}

void RootView::keyboardToTypedAhead(const SessionSummary& front) {
    // The ask stays for the terminal that comes; the session area has the keyboard meanwhile,
    // once for each ask, under the act it was made on, so that a click since wins.
    const auto asked = model_->windowSessions().terminalToFocus.get();
    if (!asked || asked->key != front.key || typedAheadAsk_ == asked->act) return;
    typedAheadAsk_ = asked->act;
    focus_->terminalAsked(asked->act);
}

void RootView::renderPreview(const std::optional<SessionSummary>& front) {
    SessionPreviewModel& preview = model_->sessionPreview();
    std::optional<SessionSummary> session = front;
    if (!session) {
        for (const auto& row : model_->sessionBrowser().rows()) {
            if (row.key == preview.previewedSession.get()) session = row;
        }
    }
    SessionPreviewView::Shown shown;
    shown.key = session ? std::optional<SessionKey>(session->key) : preview.previewedSession.get();
    shown.oldestFirst = preview.preview.get();
    shown.queued = preview.queuedPrompts.get();
    shown.loading = preview.isLoadingPreview.get();
    shown.hasOlder = preview.hasOlder.get();
    shown.hasNewer = preview.hasNewer.get();
    if (const auto copy = preview.previewCopy()) {
        shown.copy = SessionPreviewView::CopyWords{copy->text, copy->isCopying};
    }
    const auto& runner = model_->sessionRunner();
    if (session) {
        shown.appearance = sessionAppearance(*model_, *session);
    } else if (runner && shown.key) {
        shown.appearance = givenColours(runner->terminalAppearance(*shown.key));
    }
    if (session) {
        ResumeBar::State bar;
        // A conversation the store does not know was never written (its agent ended before it
        // saved anything, a restart of the computer under it included): there is nothing to
        // resume, as for one stored as nothing saved.
        SessionSummary resumed = *session;
        if (runner && runner->savedNothing(resumed, model_->hasStoredConversation(resumed))) {
            resumed.availability = SessionAvailability::nothingSaved;
        }
        bar.blockedReason = runner ? runner->resumeBlockedReason(resumed) : std::nullopt;
        bar.folderMissing = session->project && session->project->isMissing;
        bar.lost = model_->windowSessions().hasLostMark(session->key) && !(runner && runner->heldKey(*session));
        bar.nothingSaved = resumed.availability == SessionAvailability::nothingSaved;
        shown.bar = bar;
    }
    // Through the window's model, never straight to the runner: the launch guard, the question
    // about a copy running elsewhere and bringing the tab to the front all happen there.
    preview_->resumeBar()->onResume = [this, session](std::optional<std::filesystem::path> folder) {
        if (session) model_->sessionPreview().resume(*session, std::move(folder));
    };
    // Nothing of it can come back: a new session, in the same folder when it is on this computer.
    preview_->resumeBar()->onNewSession = [this, session] {
        if (!session) return;
        model_->showNewSession(session->machine() ? std::nullopt
                                                  : std::optional(session->workingDirectory.value_or(std::filesystem::path())));
    };
    preview_->resumeBar()->onLocateFolder = [this, session] {
        if (session) model_->sessionPreview().locateFolder(*session);
    };
    preview_->onReachOlder = [this] { model_->sessionPreview().showOlder(); };
    preview_->onReachNewer = [this] { model_->sessionPreview().showNewer(); };
    preview_->show(shown);
}

void RootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Where the window's keyboard is (the editor, the file panel) decides the menus and the
    // files workspace's asks.
    model_->workspaceFiles().keyboard().watch(window());
    if (!started_) {
        started_ = true;
        // The toolbar belongs to the main window's frame, above the panes.
        if (auto* frame = qobject_cast<QMainWindow*>(window()); frame && toolbar_->parent() == this) {
            frame->addToolBar(Qt::TopToolBarArea, toolbar_);
        } else if (toolbar_->parent() == this) {
            static_cast<QVBoxLayout*>(layout())->insertWidget(0, toolbar_);
        }
        window()->installEventFilter(this);
        // Windows the model asks for are brought forward only where the program says how.
        if (hooks.raiseWindow) raiser_ = new ObservedRender(this, [this] { raiseAskedWindow(); });
        // Until the window's record says which tab is in front, what is typed is kept for it.
        if (model_->isRestoring()) content_->setFocus(Qt::OtherFocusReason);
        model_->start();
    }
}

void RootView::windowBecameActive() {
    reportVisibility();
    model_->placeCloseShortcut();
    // The first activation is the window's appearance, which reads git anyway.
    if (!std::exchange(activatedOnce_, true)) return;
    if (!model_->windowSessions().openSession()) return;
    model_->windowBecameKey();
}

void RootView::reportVisibility() {
    const QWidget* frame = window();
    model_->windowVisibilityChanged(frame->isVisible() && !frame->isMinimized());
}

void RootView::raiseAskedWindow() {
    const std::optional<WindowID> asked = model_->windowFrame().windowToRaise.get();
    if (!asked) return;
    // Out of the tracked read: opening a window builds views that read models of their own.
    QTimer::singleShot(0, this, [this, id = *asked] {
        if (model_->windowFrame().windowToRaise.get() != id) return;
        // Only a window that is still open is brought forward, and none while this window closes
        // or the application ends.
        auto registry = model_->registry();
        if (hooks.raiseWindow && registry && !closed_ && !registry->isTerminating() && registry->existingModel(id)) {
            hooks.raiseWindow(id);
        }
        model_->windowFrame().raised(id);
    });
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    renderPanes();
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panes_->handle(1) && event->type() == QEvent::MouseButtonDblClick) {
        // Back to the standard width, as far as this window can show it.
        model_->setSidebarWidth(RootViewHost::defaultSidebarWidth, width());
        return true;
    }
    if (watched == content_ && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        stopNotice_->place(content_->rect());
        stopNotice_->raise();
    }
    if (watched == terminal_ && event->type() == QEvent::Resize) {
        overlayOverTerminal_->setGeometry(terminal_->rect());
    }
    if (watched == window() && event->type() == QEvent::WindowActivate) {
        windowBecameActive();
    }
    if (watched == window() && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show ||
                                event->type() == QEvent::Hide)) {
        reportVisibility();
    }
    if (watched == window() && event->type() == QEvent::Hide && !event->spontaneous() && !closed_ && !window()->isMinimized()) {
        closed_ = true;
        if (onClosed) {
            onClosed();
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestrow
