/*
 * Builds the strip once, with its fixed buttons, and refills it with tabs on each render. render()
 * takes the owner's shells, front shell and shell name from the host's registry, replaces all
 * tabs, and then updates the placement and hide buttons. The buttons change nothing here
 * themselves; they call the host, and the bar shows whatever the host reports at the next render.
 */
#include "KestrowUI/Window/ShellTabBar.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Shells/SessionShells.h"
#include "KestrowUI/Shells/ShellsHost.h"
#include "KestrowUI/Window/ShellTab.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QScrollArea>
#include <QToolButton>

namespace kestrow {

namespace {

// Uses the fallback text only when the desktop's icon theme lacks the icon, so the button is never
// blank.
QToolButton* barButton(QWidget* parent, const char* name, const char* icon, const QString& fallback) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    const QIcon themed = QIcon::fromTheme(icon);
    if (themed.isNull()) {
        button->setText(fallback);
    } else {
        button->setIcon(themed);
    }
    return button;
}

}  // namespace

// Describes the move away from the current side: below offers beside, and any other value offers
// below.
ShellTabBar::PlacementButton ShellTabBar::placementButton(WorkspaceFiles::Placement current) {
    if (current == WorkspaceFiles::Placement::below) {
        return {"view-split-left-right", "Move the terminal beside the session", "Move terminal beside session",
                WorkspaceFiles::Placement::beside};
    }
    return {"view-split-top-bottom", "Move the terminal below the session", "Move terminal below session",
            WorkspaceFiles::Placement::below};
}

// Three shells named "zsh" become "zsh 1", "zsh 2" and "zsh 3", while a single one stays "zsh". A
// count of zero skips the loop and gives an empty list.
std::vector<std::string> ShellTabBar::titles(std::size_t count, const std::string& shellName) {
    if (count == 1) return {shellName};
    std::vector<std::string> made;
    for (std::size_t index = 0; index < count; ++index) made.push_back(shellName + " " + std::to_string(index + 1));
    return made;
}

ShellTabBar::ShellTabBar(std::shared_ptr<ShellsHost> host, SessionKey owner, TerminalTheme theme, QWidget* parent)
    : QWidget(parent), host_(std::move(host)), owner_(std::move(owner)), theme_(std::move(theme)) {
    setObjectName("shellTabBar");
    setFixedHeight(height);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->setFixedHeight(height);
    // The strip takes no keyboard: a click on a tab gives it to that tab's shell, and a right
    // click (a tab has no menu) leaves it where the person typed.
    scroll_->setFocusPolicy(Qt::NoFocus);
    auto* strip = new QWidget(scroll_);
    row_ = new QHBoxLayout(strip);
    row_->setContentsMargins(5, 0, 5, 0);
    row_->setSpacing(4);
    new_ = barButton(strip, "newShell", "list-add", "+");
    new_->setFixedSize(18, 18);
    new_->setToolTip("New terminal in this session's folder (Ctrl+Shift+T)");
    new_->setAccessibleName("New terminal");
    connect(new_, &QToolButton::clicked, this, [this] { host_->newShell(); });
    row_->addWidget(new_);
    // The stretch takes the spare width, which keeps the tabs and the new button packed to the
    // left.
    row_->addStretch(1);
    scroll_->setWidget(strip);
    layout->addWidget(scroll_, 1);
    placement_ = barButton(this, "shellPlacement", "view-split-left-right", QString::fromUtf8("\u25EB"));
    // The target side is worked out at the moment of the click, from the host's current placement,
    // so it does not depend on when the bar last rendered.
    connect(placement_, &QToolButton::clicked, this,
            [this] { host_->setShellPlacement(placementButton(host_->placement()).moveTo); });
    layout->addSpacing(8);
    layout->addWidget(placement_);
    hide_ = barButton(this, "hideShells", "go-down", QString::fromUtf8("\u2304"));
    hide_->setToolTip("Hide the terminal; it keeps running (Ctrl+Shift+Alt+T)");
    hide_->setAccessibleName("Hide terminal");
    connect(hide_, &QToolButton::clicked, this, [this] { host_->hideShells(); });
    layout->addSpacing(8);
    layout->addWidget(hide_);
    renderer_ = new ObservedRender(this, [this] { render(); });
}

// Without a registry the list stays empty and the default name stands: the bar then has no tabs,
// only its buttons, with hide disabled.
void ShellTabBar::render() {
    std::vector<SessionShells::Shell> shells;
    std::optional<ExecutionID> front;
    std::string shellName = SessionShells::unlearnedShellName;
    if (auto* shown = host_->shells()) {
        auto& registry = *shown;
        shells = registry.shellsOf(owner_);
        (void)registry.front.get();
        // With no front shell the optional stays empty and equals no id, so no tab is drawn as the
        // front one.
        if (auto shown = registry.frontShell(owner_)) front = shown->execution.id;
        shellName = registry.shellName(owner_);
    }
    // Deleted later, not at once, because a render may be set off by a click that one of these
    // tabs is still handling.
    for (auto* tab : tabs_) tab->deleteLater();
    tabs_.clear();
    const auto names = titles(shells.size(), shellName);
    for (std::size_t index = 0; index < shells.size(); ++index) {
        const ExecutionID& id = shells[index].execution.id;
        auto* tab = new ShellTab(host_, id, names[index], front == id, theme_, row_->parentWidget());
        // Inserted at its own index from the left, which keeps the tabs in registry order and
        // ahead of the new button and the stretch. Old tabs still waiting for deletion are pushed
        // to the right.
        row_->insertWidget(static_cast<int>(index), tab);
        tabs_.push_back(tab);
    }
    const auto offer = placementButton(host_->placement());
    const QIcon themed = QIcon::fromTheme(QString::fromStdString(offer.icon));
    // If the theme has no such icon, the button keeps the icon or the text it had.
    if (!themed.isNull()) placement_->setIcon(themed);
    placement_->setToolTip(QString::fromStdString(offer.toolTip));
    placement_->setAccessibleName(QString::fromStdString(offer.accessibleName));
    hide_->setEnabled(!shells.empty());
}

}  // namespace kestrow
