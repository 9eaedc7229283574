/*
 * Shows the front shell of one owner below a tab bar, or a busy placeholder while there is no
 * terminal view for it. render() looks up the front shell and its view, puts the view into the
 * terminal container and lays a cover over it when the host supplies one. The id kept in shown_
 * links the rest: the cover's buttons and the focus filter act on the shell of the latest render.
 */
#include "KestrowUI/Window/ShellPane.h"

#include "KestrowUI/Base/KeyboardTaking.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Shells/SessionShells.h"
#include "KestrowUI/Shells/ShellsHost.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Themes/ThemeColorConversion.h"
#include "KestrowUI/Window/RemoteOverlayView.h"
#include "KestrowUI/Window/ShellTabBar.h"
#include "KestrowUI/Window/TerminalContainer.h"

#include <QEvent>
#include <QFrame>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrow {

ShellPane::ShellPane(std::shared_ptr<ShellsHost> host, SessionSummary session, QWidget* parent)
    : QWidget(parent), host_(std::move(host)), session_(std::move(session)), owner_(session_.key) {
    setObjectName("shellPane");
    // The host's front owner wins over the session's own key. The choice is made once, here, and
    // later renders keep using it.
    if (const auto front = host_->frontShellOwner()) owner_ = *front;
    const TerminalTheme theme = host_->shells() ? host_->shells()->themeOf(owner_) : TerminalTheme::kestrowDark();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    tabBar_ = new ShellTabBar(host_, owner_, theme, this);
    layout->addWidget(tabBar_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    layout->addWidget(divider);
    content_ = new QStackedWidget(this);
    placeholder_ = new QWidget(content_);
    placeholder_->setObjectName("shellPlaceholder");
    placeholder_->setAccessibleName(placeholderName);
    placeholder_->setAutoFillBackground(true);
    QPalette shade = placeholder_->palette();
    shade.setColor(QPalette::Window, displayColor(theme.shellShade().background));
    placeholder_->setPalette(shade);
    auto* centre = new QVBoxLayout(placeholder_);
    auto* spinner = new QProgressBar(placeholder_);
    // An equal minimum and maximum of 0 makes Qt draw a busy indicator instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    centre->addWidget(spinner, 0, Qt::AlignCenter);
    terminal_ = new TerminalContainer(content_);
    // The first page added to a QStackedWidget becomes current, so the placeholder shows until a
    // render finds a view.
    content_->addWidget(placeholder_);
    content_->addWidget(terminal_);
    overlay_ = new RemoteOverlayView(terminal_);
    overlay_->hide();
    // The callbacks read shown_ when the button is used, not when they are set, so they follow a
    // change of front shell.
    overlay_->onConnect = [this] {
        if (shown_) host_->connectShellMachine(*shown_);
    };
    overlay_->onDismiss = [this] {
        if (shown_) host_->acknowledgeShellInput(*shown_);
    };
    // Installed after the overlay exists, because eventFilter() uses it on each resize of the
    // container.
    terminal_->installEventFilter(this);
    layout->addWidget(content_, 1);
    // Comes last because render() uses the container, the overlay and the pages built above.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

ShellPane::~ShellPane() {
    // The child widgets are deleted only afterwards, by the QWidget base destructor, so the
    // filters are taken off while this object is still whole.
    if (watched_) watched_->removeEventFilter(this);
    terminal_->removeEventFilter(this);
}

bool ShellPane::showsTerminal() const { return content_->currentWidget() == terminal_; }

void ShellPane::render() {
    QWidget* view = nullptr;
    std::optional<ExecutionID> front;
    if (auto* registry = host_->shells()) {
        auto& shells = *registry;
        (void)shells.shells.get();
        (void)shells.front.get();
        if (auto shell = shells.frontShell(owner_)) {
            front = shell->execution.id;
            view = shells.terminalView(shell->execution.id);
        }
    }
    // Without this, after a switch from shell A to shell B a focus event in A's view would be
    // reported as B taking focus, since shown_ is B by then.
    if (watched_ && watched_ != view) watched_->removeEventFilter(this);
    shown_ = front;
    // Reached without a registry, without a front shell, or when the front shell has no view yet;
    // in that last case shown_ still names the shell.
    if (view == nullptr) {
        terminal_->adopt(nullptr);
        overlay_->hide();
        content_->setCurrentWidget(placeholder_);
        return;
    }
    // A view is only ever found together with its id, so front has a value from here on.
    const auto cover = host_->shellOverlay(*front);
    // Must be read before adopt(), which would erase the difference.
    const bool adopting = terminal_->adopted() != view;
    terminal_->adopt(view);
    // Hooks are replaced only for another view or when a cover appears or goes. A cover that
    // merely changes its content keeps them, because refusesInput stays true.
    if (adopting || refusesInput_ != cover.has_value()) {
        TerminalContainer::Hooks hooks;
        hooks.openLink = host_->shellLinkOpener(*front);
        hooks.refuseDrop = host_->shellDropRefusal(*front);
        hooks.refusesInput = cover.has_value();
        terminal_->setHooks(std::move(hooks));
        refusesInput_ = cover.has_value();
    }
    content_->setCurrentWidget(terminal_);
    overlay_->setVisible(cover.has_value());
    if (cover) {
        const TerminalTheme shade = (host_->shells() ? host_->shells()->themeOf(owner_) : TerminalTheme::kestrowDark()).shellShade();
        overlay_->show(*cover, true, {displayColor(shade.background), displayColor(shade.foreground)},
                       host_->shellMachineBadge(*front));
        overlay_->setGeometry(terminal_->rect());
        overlay_->raise();
    }
    if (watched_ != view) {
        view->installEventFilter(this);
        watched_ = view;
    }
    if (const auto asked = host_->focusAsked(); asked && asked->key == *front) {
        // One request asks once: the window's keyboard owner takes it on and gives the keyboard
        // when nothing stands in the way, so later renders do not pull the keyboard back.
        takeKeyboard(view, Qt::OtherFocusReason, asked->act);
        // A view that already has focus gets no new FocusIn, so the host is told directly.
        if (KeyboardOwner::of(view) || view->hasFocus()) host_->shellTookFocus(*front);
    }
}

bool ShellPane::eventFilter(QObject* watched, QEvent* event) {
    // The overlay is a child of the container but in no layout, so it has to be resized by hand.
    if (watched == terminal_ && event->type() == QEvent::Resize) overlay_->setGeometry(terminal_->rect());
    if (watched == watched_ && event->type() == QEvent::FocusIn && shown_) host_->shellTookFocus(*shown_);
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestrow
