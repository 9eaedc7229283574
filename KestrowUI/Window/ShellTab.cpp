/*
 * Draws one shell's tab and turns its clicks into calls on the shared ShellsHost. The title, the
 * front state and the theme are fixed at construction, so a change in them needs a new tab; only
 * the hover state changes later. Entering and leaving flip that state, and showClose() then
 * decides whether the close button is visible.
 */
#include "KestrowUI/Window/ShellTab.h"

#include "KestrowUI/Shells/SessionShells.h"
#include "KestrowUI/Shells/ShellsHost.h"
#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Files/InFrontHighlight.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace kestrow {

ShellTab::ShellTab(std::shared_ptr<ShellsHost> host, ExecutionID shell, std::string title, bool isFront,
                   const TerminalTheme& theme, QWidget* parent)
    : QWidget(parent), host_(std::move(host)), shell_(shell), isFront_(isFront), theme_(theme) {
    setObjectName("shellTab");
    setAccessibleName(QString::fromStdString(accessibleTitle(title)));
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(7, 2, 3, 2);
    layout->setSpacing(3);
    auto* icon = new QLabel(this);
    const QIcon terminalIcon = QIcon::fromTheme("utilities-terminal");
    if (!terminalIcon.isNull()) icon->setPixmap(terminalIcon.pixmap(11, 11));
    layout->addWidget(icon);
    label_ = new QLabel(QString::fromStdString(title), this);
    label_->setTextFormat(Qt::PlainText);
    // A tab behind the front one gets the dimmer placeholder ink.
    label_->setForegroundRole(isFront_ ? QPalette::WindowText : QPalette::PlaceholderText);
    layout->addWidget(label_);
    // The slot keeps its size whether the button shows or not, so tabs never change width.
    auto* slot = new QWidget(this);
    slot->setFixedSize(closeSlot, closeSlot);
    // The button is a child of the slot, not of the layout, so hiding it leaves the slot's 14
    // pixels reserved.
    close_ = new QToolButton(slot);
    close_->setObjectName("shellTabClose");
    close_->setAutoRaise(true);
    close_->setFixedSize(closeSlot, closeSlot);
    close_->setText(QString::fromUtf8("\u2715"));
    QFont small = close_->font();
    small.setPointSizeF(7);
    small.setBold(true);
    close_->setFont(small);
    close_->setToolTip(QString::fromStdString(closeHelp()));
    close_->setAccessibleName(QString::fromStdString(closeName(title)));
    connect(close_, &QToolButton::clicked, this, [this] { host_->closeShell(shell_); });
    layout->addWidget(slot);
    // The tooltip is the shell's folder as it is now; with no registry, or a shell it does not
    // know, the tab has none.
    if (auto* shells = host_->shells()) {
        if (auto found = shells->shell(shell_)) setToolTip(QString::fromStdString(found->folder().string()));
    }
    showClose();
}

// Looks the owner up at click time and brings the shell to the front before asking for the
// keyboard. If the registry or the owner is gone, only the focus request is made.
void ShellTab::choose() {
    if (auto* registry = host_->shells()) {
        auto& shells = *registry;
        if (auto owner = shells.owner(shell_)) shells.bringToFront(shell_, *owner);
    }
    host_->focusShell(shell_);
}

void ShellTab::showClose() { close_->setVisible(showsClose(isFront_, isHovering_)); }

void ShellTab::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so that an antialiased one-pixel edge falls on whole pixels
    // and is not cut off at the border.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isFront_) {
        InFrontHighlight::paint(painter, area, theme_, isDarkPalette(palette()), InFrontHighlight::Edge::bottom, cornerRadius);
    } else {
        QPainterPath shape;
        shape.addRoundedRect(area, cornerRadius, cornerRadius);
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(0.06);
        painter.fillPath(shape, fill);
    }
}

void ShellTab::enterEvent(QEnterEvent* event) {
    isHovering_ = true;
    showClose();
    QWidget::enterEvent(event);
}

void ShellTab::leaveEvent(QEvent* event) {
    isHovering_ = false;
    showClose();
    QWidget::leaveEvent(event);
}

void ShellTab::mouseReleaseEvent(QMouseEvent* event) {
    // Acts on release, and only inside the tab: a press that is dragged off before letting go does
    // nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) choose();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace kestrow
