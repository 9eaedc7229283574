#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowUI/Base/ClockedRedraw.h"
#include "KestrowUI/Machines/RemoteSessionWording.h"
#include "KestrowUI/Window/MachineGitSegment.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Base/KeyboardOwner.h"

#include <QWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QSplitter;
class QStackedWidget;
class QTimer;

namespace kestrow {

class EmptyWorkspaceView;
class WelcomeView;
class EndedBanner;
class EarlierColoursBanner;
class FailureBanner;
class LaunchFailureAlert;
class ObservedRender;
class RemoteOverlayView;
class RootViewHost;
class SessionOverviewView;
class SessionPreviewView;
class SessionSheets;
class StartingSessionView;
class StopNoticeView;
class TabStrip;
class TerminalContainer;
class TerminalViewRegistry;
class TypedAheadKeys;
class WindowFocus;
class WindowStatusBar;
class WindowToolbar;
class EditorPane;
struct FilesEnvironment;
class FileAlerts;
class FilesWorkspace;

// The root of a main window: the session list beside the workspace (tabs, the session's terminal
// or what stands in for it, the ended banner and the status bar), all drawn from the window's
// model through what the view needs of it (RootViewHost). It starts the model when the window
// first shows and reports the window's closing.
class RootView : public QWidget {
    Q_OBJECT

public:
    // What the session area shows. Without a session in front: its preview while one is chosen
    // in the list, else the empty state.
    enum class Content { empty, overview, starting, preview, terminal, overlay };

    // The window model's answers that the views ask for and that other parts of the window model
    // provide; each has a default that stands for "nothing of that kind".
    struct Hooks {
        // The cover over a session whose computer cannot serve it, worded for a date (none: now).
        std::function<std::optional<RemoteSessionWording::Overlay>(const SessionSummary&, std::optional<Date>)> remoteOverlay;
        // A resume or a restart of the session is under way.
        std::function<bool(const SessionSummary&)> isResuming;
        std::function<bool(const SessionSummary&)> isRestarting;
        std::function<bool()> indexHasSettled;
        std::function<void(const SessionSummary&)> connectMachine;
        // The person has seen the cover saying typing may not have reached the computer.
        std::function<void(const SessionSummary&)> acknowledgeInput;
        std::function<void(const SessionSummary&, std::optional<std::filesystem::path>)> resume;
        // Brings an open window forward; it opens none (the program finds its own windows).
        std::function<void(const WindowID&)> raiseWindow;
    };

    static constexpr std::chrono::seconds overlayRefresh{5};

    RootView(std::shared_ptr<RootViewHost> model, TerminalViewRegistry* terminals, QWidget* parent = nullptr);
    ~RootView() override;

    static std::string title(const RootViewHost& model);
    static std::string subtitle(const RootViewHost& model);
    // The first that applies: a live terminal, the remote cover, the starting view while a
    // resume or restart is under way, else the preview. Without a session in front: the
    // overview while the window shows it, else the preview of a chosen row, else the empty state.
    static Content content(bool hasFront, bool showingOverview, bool previewing, bool terminalExists, bool hasOverlay,
                           bool starting);

    Hooks hooks;

    // Called once when the window closes for good (not when it is minimised).
    std::function<void()> onClosed;

    const std::shared_ptr<RootViewHost>& model() const { return model_; }
    Content shown() const { return shown_; }
    QSplitter* panes() const { return panes_; }
    TabStrip* tabs() const { return tabs_; }
    WindowToolbar* toolbar() const { return toolbar_; }
    LaunchFailureAlert* launchFailureAlert() const;
    SessionSheets* sheets() const { return sheets_; }
    StopNoticeView* stopNotice() const { return stopNotice_; }
    EarlierColoursBanner* earlierColoursBanner() const { return earlierColours_; }
    RemoteOverlayView* overlayInPlace() const { return overlayInPlace_; }
    RemoteOverlayView* overlayOverTerminal() const { return overlayOverTerminal_; }
    EmptyWorkspaceView* emptyView() const { return empty_; }
    StartingSessionView* startingView() const { return starting_; }
    SessionPreviewView* previewView() const { return preview_; }
    EditorPane* editorPane() const;
    FilesWorkspace* filesWorkspace() const { return files_; }
    FileAlerts* fileAlerts() const { return fileAlerts_; }
    SessionOverviewView* overviewView() const { return overview_; }
    QWidget* sidebar() const { return sidebar_; }
    // Puts the person's sidebar widget in place of the placeholder.
    void setSidebarContent(QWidget* content);
    // The 5-second refresh of a cover that stands in place of the terminal: the words are asked
    // again for this moment, and when the cover has gone the content is chosen again.
    void refreshOverlay();
    // The window became the active one again: the front session's git is read again.
    void windowBecameActive();
    // Tells the model whether the window can be seen (shown and not minimised), so that turns
    // that finish while it cannot are left unread.
    void reportVisibility();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* makeSidebar();
    QWidget* makeWorkspace();
    FilesEnvironment filesEnvironment();
    void makeToolbar();
    void render();
    void renderTabs();
    void renderContent();
    void renderPanes();
    // Brings forward the window the model asks for, through the window registry.
    void raiseAskedWindow();
    std::optional<MachineGitSegment::Inputs> machineGitInputs(const std::optional<SessionSummary>& front) const;
    void renderPreview(const std::optional<SessionSummary>& front);
    // While the front tab waits for its terminal, the keyboard asked for it goes to the session
    // area, which keeps what is typed for that terminal.
    void keyboardToTypedAhead(const SessionSummary& front);
    void closeOrStop(const SessionSummary& session);
    QWidget* terminalView() const;
    std::optional<RemoteSessionWording::Overlay> overlay(const SessionSummary& session, std::optional<Date> at) const;

    std::shared_ptr<RootViewHost> model_;
    TerminalViewRegistry* terminals_ = nullptr;
    QSplitter* panes_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* sidebarContent_ = nullptr;
    FailureBanner* failureBanner_ = nullptr;
    TabStrip* tabs_ = nullptr;
    QWidget* tabsDivider_ = nullptr;
    WindowToolbar* toolbar_ = nullptr;
    SessionSheets* sheets_ = nullptr;
    StopNoticeView* stopNotice_ = nullptr;
    QStackedWidget* content_ = nullptr;
    EmptyWorkspaceView* empty_ = nullptr;
    WelcomeView* welcome_ = nullptr;
    StartingSessionView* starting_ = nullptr;
    SessionPreviewView* preview_ = nullptr;
    SessionOverviewView* overview_ = nullptr;
    TerminalContainer* terminal_ = nullptr;
    RemoteOverlayView* overlayInPlace_ = nullptr;
    RemoteOverlayView* overlayOverTerminal_ = nullptr;
    ClockedRedraw overlayRedraw_;
    WindowFocus* focus_ = nullptr;
    TypedAheadKeys* typedAhead_ = nullptr;
    std::optional<KeyboardOwner::Act> typedAheadAsk_;
    // The front tab's terminal is there but waits under a cover for its computer's first answer.
    bool terminalAwaited_ = false;
    // The tabs whose terminal this window has shown uncovered.
    std::set<SessionKey> shownUncovered_;
    EndedBanner* ended_ = nullptr;
    QWidget* endedDivider_ = nullptr;
    EarlierColoursBanner* earlierColours_ = nullptr;
    QWidget* earlierColoursDivider_ = nullptr;
    QWidget* statusDivider_ = nullptr;
    WindowStatusBar* status_ = nullptr;
    FilesWorkspace* files_ = nullptr;
    FileAlerts* fileAlerts_ = nullptr;
    std::vector<QWidget*> filesItems_;
    ObservedRender* renderer_ = nullptr;
    ObservedRender* raiser_ = nullptr;
    Content shown_ = Content::empty;
    bool started_ = false;
    bool activatedOnce_ = false;
    bool closed_ = false;
    bool placingPanes_ = false;
};

}  // namespace kestrow
