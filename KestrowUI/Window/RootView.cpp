#include "KestrowUI/Window/RootView.h"

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Window/EndedBanner.h"
#include "KestrowUI/Window/SessionPreviewView.h"
#include "KestrowUI/Window/StartingSessionView.h"
#include "KestrowUI/Window/TerminalContainer.h"
#include "KestrowUI/Window/WindowStatusBar.h"

#include <QEvent>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace kestrow {

namespace {

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

std::optional<SessionRunner::Running> frontRecord(const AppModel& model) {
    const auto& front = model.openSession();
    if (!front || !model.runner) {
        return std::nullopt;
    }
    const auto key = model.runner->heldKey(*front);
    return key ? model.runner->runningRecord(*key) : std::nullopt;
}

}  // namespace

RootView::RootView(std::shared_ptr<AppModel> model, TerminalViewRegistry* terminals, QWidget* parent)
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
    renderer_ = new ObservedRender(this, [this] { render(); });
}

RootView::~RootView() = default;

QWidget* RootView::makeSidebar() {
    sidebar_ = new QFrame(this);
    sidebar_->setObjectName("sidebar");
    sidebar_->setMinimumWidth(static_cast<int>(AppModel::narrowestSidebar));
    sidebar_->setMaximumWidth(static_cast<int>(AppModel::widestSidebar));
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
    column->setMinimumWidth(static_cast<int>(AppModel::workspaceMinimumWidth) - 1);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    failureBanner_ = new QLabel(column);
    failureBanner_->setObjectName("failureBanner");
    failureBanner_->setWordWrap(true);
    failureBanner_->setMargin(8);
    failureBanner_->setAutoFillBackground(true);
    failureBanner_->setBackgroundRole(QPalette::ToolTipBase);
    failureBanner_->setForegroundRole(QPalette::ToolTipText);
    layout->addWidget(failureBanner_);
    tabs_ = new QTabBar(column);
    tabs_->setObjectName("sessionTabs");
    tabs_->setTabsClosable(true);
    tabs_->setMovable(false);
    tabs_->setDocumentMode(true);
    tabs_->setExpanding(false);
    tabs_->setElideMode(Qt::ElideRight);
    layout->addWidget(tabs_);
    connect(tabs_, &QTabBar::tabBarClicked, this, [this](int index) {
        const auto& sessions = model_->openSessions->sessions.get();
        if (index >= 0 && index < static_cast<int>(sessions.size())) {
            model_->open(sessions[static_cast<std::size_t>(index)], false);
        }
    });
    connect(tabs_, &QTabBar::tabCloseRequested, this, [this](int index) {
        const auto& sessions = model_->openSessions->sessions.get();
        if (index >= 0 && index < static_cast<int>(sessions.size())) {
            model_->close(sessions[static_cast<std::size_t>(index)]);
        }
    });
    ended_ = new EndedBanner(column);
    layout->addWidget(ended_);
    content_ = new QStackedWidget(column);
    starting_ = new StartingSessionView(content_);
    preview_ = new SessionPreviewView(content_);
    terminal_ = new TerminalContainer(content_);
    content_->addWidget(starting_);
    content_->addWidget(preview_);
    content_->addWidget(terminal_);
    layout->addWidget(content_, 1);
    content_->setAutoFillBackground(true);
    content_->setBackgroundRole(QPalette::Base);
    statusDivider_ = divider(column);
    layout->addWidget(statusDivider_);
    status_ = new WindowStatusBar(column);
    layout->addWidget(status_);
    return column;
}

std::string RootView::title(const AppModel& model) {
    if (const auto& front = model.openSession()) {
        return front->displayName;
    }
    return "Moorwick";
}

std::string RootView::subtitle(const AppModel& model) {
    const auto& front = model.openSession();
    return front && front->project ? front->project->displayName() : std::string();
}

RootView::Content RootView::content(const AppModel& model, bool terminalExists) {
    if (model.openSession() && terminalExists && model.hasTerminal(*model.openSession())) {
        return Content::terminal;
    }
    if (model.previewedSession.get() || model.openSession()) {
        return Content::preview;
    }
    return Content::starting;
}

QWidget* RootView::terminalView() const {
    const auto record = frontRecord(*model_);
    if (!terminals_ || !record || record->hasEnded()) {
        return nullptr;
    }
    return terminals_->existingView(record->execution.id);
}

void RootView::render() {
    const std::string shownTitle = title(*model_);
    const std::string shownSubtitle = subtitle(*model_);
    if (window() != this) {
        window()->setWindowTitle(QString::fromStdString(shownSubtitle.empty() ? shownTitle : shownTitle + " — " + shownSubtitle));
    }
    const auto& failure = model_->launchFailure.get();
    failureBanner_->setVisible(failure.has_value());
    if (failure) {
        failureBanner_->setText(QString::fromStdString(failure->message()));
    }
    renderPanes();
    renderTabs();
    renderContent();
}

void RootView::renderPanes() {
    placingPanes_ = true;
    sidebar_->setVisible(model_->sidebarVisible.get());
    const int total = std::max(width(), 1);
    const int list = static_cast<int>(model_->sidebarWidthInWindow(width() > 0 ? width() : 1e9));
    if (model_->sidebarVisible.get()) {
        panes_->setSizes({list, std::max(total - list - panes_->handleWidth(), 1)});
    }
    window()->setMinimumSize(static_cast<int>(model_->minimumWindowWidth()), static_cast<int>(AppModel::windowMinimumHeight));
    placingPanes_ = false;
}

void RootView::renderTabs() {
    const auto& sessions = model_->openSessions->sessions.get();
    const QSignalBlocker quiet(tabs_);
    while (tabs_->count() > static_cast<int>(sessions.size())) {
        tabs_->removeTab(tabs_->count() - 1);
    }
    int current = -1;
    for (std::size_t index = 0; index < sessions.size(); ++index) {
        const QString name = QString::fromStdString(sessions[index].displayName);
        const int at = static_cast<int>(index);
        if (at < tabs_->count()) {
            tabs_->setTabText(at, name);
        } else {
            tabs_->addTab(name);
        }
        tabs_->setTabToolTip(at, name);
        if (model_->openSession() && model_->openSession()->key == sessions[index].key) {
            current = at;
        }
    }
    tabs_->setVisible(!sessions.empty());
    if (current >= 0) {
        tabs_->setCurrentIndex(current);
    }
}

void RootView::renderContent() {
    QWidget* view = terminalView();
    shown_ = content(*model_, view != nullptr);
    switch (shown_) {
        case Content::terminal:
            terminal_->adopt(view);
            content_->setCurrentWidget(terminal_);
            if (model_->openSession() && model_->terminalToFocus.get() == model_->openSession()->key) {
                view->setFocus();
                model_->terminalToFocus.set(std::nullopt);
            }
            break;
        case Content::preview: {
            terminal_->adopt(nullptr);
            const auto& front = model_->openSession();
            std::string heading = front ? front->displayName : std::string();
            if (!front) {
                for (const auto& row : model_->browser.rows()) {
                    if (row.key == *model_->previewedSession.get()) heading = row.displayName;
                }
            }
            preview_->show(heading, model_->preview.get(), model_->queuedPrompts.get(), model_->isLoadingPreview.get());
            content_->setCurrentWidget(preview_);
            break;
        }
        case Content::starting:
            terminal_->adopt(nullptr);
            content_->setCurrentWidget(starting_);
            break;
    }
    const auto record = frontRecord(*model_);
    if (record && record->hasEnded()) {
        ended_->show(*record->execution.exitStatus, false);
    } else {
        ended_->hide();
    }
    WindowStatusBar::RunState state = WindowStatusBar::RunState::none;
    if (record) {
        state = record->hasEnded() ? WindowStatusBar::RunState::ended : WindowStatusBar::RunState::running;
    }
    status_->show(WindowStatusBar::items(model_->openSession(), state));
    status_->setVisible(model_->openSession().has_value());
    statusDivider_->setVisible(model_->openSession().has_value());
}

void RootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!started_) {
        started_ = true;
        window()->installEventFilter(this);
        model_->start();
    }
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    renderPanes();
}

bool RootView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panes_->handle(1) && event->type() == QEvent::MouseButtonDblClick) {
        // Back to the standard width, as far as this window can show it.
        model_->setSidebarWidth(AppModel::defaultSidebarWidth, width());
        return true;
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
