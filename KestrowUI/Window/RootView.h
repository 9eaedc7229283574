#pragma once

#include "KestrowModel/SessionSummary.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QSplitter;
class QStackedWidget;

namespace kestrow {

class AppModel;
class EndedBanner;
class ObservedRender;
class SessionPreviewView;
class StartingSessionView;
class TabStrip;
class LaunchFailureAlert;
class WindowToolbar;
class TerminalContainer;
class TerminalViewRegistry;
class WindowStatusBar;

// The root of a main window: the session list beside the workspace (tabs, the session's terminal
// or its preview, the ended banner and the status bar), all drawn from the window's model. It
// starts the model when the window first shows and reports the window's closing.
class RootView : public QWidget {
    Q_OBJECT

public:
    enum class Content { starting, preview, terminal };

    RootView(std::shared_ptr<AppModel> model, TerminalViewRegistry* terminals, QWidget* parent = nullptr);
    ~RootView() override;

    static std::string title(const AppModel& model);
    static std::string subtitle(const AppModel& model);
    // A live terminal first, then the preview of the chosen session, else the starting view.
    static Content content(const AppModel& model, bool terminalExists);

    // Called once when the window closes for good (not when it is minimised).
    std::function<void()> onClosed;

    const std::shared_ptr<AppModel>& model() const { return model_; }
    Content shown() const { return shown_; }
    QSplitter* panes() const { return panes_; }
    TabStrip* tabs() const { return tabs_; }
    WindowToolbar* toolbar() const { return toolbar_; }
    LaunchFailureAlert* launchFailureAlert() const { return launchAlert_; }
    QWidget* sidebar() const { return sidebar_; }
    // Puts the person's sidebar widget in place of the placeholder.
    void setSidebarContent(QWidget* content);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeSidebar();
    QWidget* makeWorkspace();
    void makeToolbar();
    void render();
    void renderTabs();
    void closeOrStop(const SessionSummary& session);
    void renderContent();
    void renderPanes();
    QWidget* terminalView() const;

    std::shared_ptr<AppModel> model_;
    TerminalViewRegistry* terminals_ = nullptr;
    QSplitter* panes_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* sidebarContent_ = nullptr;
    QLabel* failureBanner_ = nullptr;
    TabStrip* tabs_ = nullptr;
    WindowToolbar* toolbar_ = nullptr;
    LaunchFailureAlert* launchAlert_ = nullptr;
    QWidget* tabsDivider_ = nullptr;
    QStackedWidget* content_ = nullptr;
    StartingSessionView* starting_ = nullptr;
    SessionPreviewView* preview_ = nullptr;
    TerminalContainer* terminal_ = nullptr;
    EndedBanner* ended_ = nullptr;
    QWidget* statusDivider_ = nullptr;
    WindowStatusBar* status_ = nullptr;
    ObservedRender* renderer_ = nullptr;
    Content shown_ = Content::starting;
    bool started_ = false;
    bool closed_ = false;
    bool placingPanes_ = false;
};

}  // namespace kestrow
