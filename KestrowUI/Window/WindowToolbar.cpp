/*
 * Builds the window's six toolbar buttons and keeps their icons, texts and enabled states in step
 * with the host. Each render takes a snapshot with state(), turns it into one Face per button with
 * face(), and writes that to the button's action. Clicks take a separate path, through the
 * callbacks in `actionsByButton`. The order of the Button enumerators ties it together: it is the
 * index into both arrays and the order on the bar.
 */
#include "KestrowUI/Window/WindowToolbar.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Window/ToolbarHost.h"
#include "KestrowUI/Common/ToolbarIcons.h"

#include <QAction>

namespace kestrow {

WindowToolbar::State WindowToolbar::state(const ToolbarHost& host) {
    State state;
    state.hasFrontSession = host.hasFrontSession();
    state.canToggleShells = host.canToggleShells();
    state.isShowingOverview = host.isShowingOverview();
    state.overviewAsked = host.overviewAsked();
    state.canLeaveOverview = host.canLeaveOverview();
    state.hasOpenSessions = host.hasOpenSessions();
    state.hasRunner = host.hasRunner();
    return state;
}

// Depends on its arguments alone, so a button's look can be worked out without a toolbar or a
// host.
WindowToolbar::Face WindowToolbar::face(Button button, const State& state) {
    switch (button) {
        case Button::sessionList:
            return {"sidebar", "Show or hide the session list (Ctrl+Alt+Shift+B)", "Toggle the session list", true};
        case Button::filePanel:
            return {"folder", "Show or hide the file panel (Ctrl+Shift+B)", "Toggle the file panel",
                    state.hasFrontSession};
        case Button::terminal:
            return {"terminal", "Show or hide a terminal in this session's folder (Ctrl+Alt+Shift+T)", "Toggle the terminal",
                    state.canToggleShells};
        case Button::overview: {
            // The icon follows whether the overview shows, the words and the enabled state follow
            // isBackForm(). An overview showing without having been asked for thus has the filled
            // icon but still reads "Show all sessions", and is enabled while there are open
            // sessions.
            const bool back = isBackForm(state);
            return {state.isShowingOverview ? "grid.fill" : "grid",
                    back ? "Back to the session (Ctrl+Shift+\\)" : "Show all sessions (Ctrl+Shift+\\)",
                    back ? "Back to the session" : "Show all sessions",
                    back ? state.canLeaveOverview : state.hasOpenSessions};
        }
        case Button::newSession:
            return {"plus", "New session (Ctrl+Shift+N)", "New session", state.hasRunner};
        case Button::switcher:
            return {"search", "Session switcher (Ctrl+Shift+K)", "Session switcher", true};
    }
    return {};
}

WindowToolbar::WindowToolbar(std::shared_ptr<ToolbarHost> host, QWidget* parent)
    : QToolBar(parent), host_(std::move(host)) {
    setObjectName("windowToolbar");
    setWindowTitle("Toolbar");
    setMovable(false);
    setFloatable(false);
    setIconSize(QSize(16, 16));
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Stops a right click here from being passed to the parent, where a QMainWindow would offer
    // its menu for hiding toolbars.
    setContextMenuPolicy(Qt::PreventContextMenu);
    for (std::size_t index = 0; index < buttonCount; ++index) {
        // Index 3 is Button::overview, the first of the trailing group; this number must follow if
        // the enumerators are reordered.
        if (index == 3) {
            // The trailing three keep to the right edge.
            auto* spacer = new QWidget(this);
            spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            addWidget(spacer);
        }
        QAction* action = addAction(QString());
        action->setObjectName(QStringLiteral("toolbarButton%1").arg(index));
        // The callback is looked up at the click, so the window can set or replace it after
        // construction; a button without one does nothing.
        connect(action, &QAction::triggered, this, [this, index] {
            if (actionsByButton[index]) {
                actionsByButton[index]();
            }
        });
        actions_[index] = action;
    }
    // Comes after the loop because render() dereferences each entry of `actions_`, which are null
    // until then.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void WindowToolbar::render() {
    const State current = state(*host_);
    const QColor ink = palette().color(QPalette::ButtonText);
    for (std::size_t index = 0; index < buttonCount; ++index) {
        const Face shown = face(static_cast<Button>(index), current);
        QAction* action = actions_[index];
        // The icon is made anew only when its name changes, as from "grid" to "grid.fill". Before
        // the first render the property is unset and reads as an empty string, which matches none
        // of the names.
        if (action->property("iconName").toString().toStdString() != shown.icon) {
            action->setIcon(toolbarIcon(shown.icon, ink));
            action->setProperty("iconName", QString::fromStdString(shown.icon));
        }
        action->setToolTip(QString::fromStdString(shown.tooltip));
        action->setText(QString::fromStdString(shown.accessibleName));
        action->setEnabled(shown.enabled);
    }
}

}  // namespace kestrow
