/*
 * Fills the workspace with a faint icon, a title and one line of advice, kept in the middle by
 * equal stretches above and below. The advice label starts empty: a caller picks the sentence with
 * the static advice and passes it to show. That show only sets the text and does not change
 * whether the widget is visible.
 */
#include "KestrowUI/Window/EmptyWorkspaceView.h"

#include "KestrowUI/Common/ToolbarIcons.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kestrow {

EmptyWorkspaceView::EmptyWorkspaceView(QWidget* parent) : QWidget(parent) {
    setObjectName("emptyWorkspace");
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addStretch(1);
    auto* icon = new QLabel(this);
    QColor faint = palette().color(QPalette::WindowText);
    faint.setAlphaF(0.35F);
    icon->setPixmap(toolbarIcon("terminal", faint).pixmap(16, 16).scaled(40, 40, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon);
    auto* title = new QLabel("No session open", this);
    title->setObjectName("emptyTitle");
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    // Sized from the label's own font, so a 10 point font gives a 13.5 point title.
    font.setPointSizeF(font.pointSizeF() * 1.35);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);
    layout->addWidget(title);
    advice_ = new QLabel(this);
    advice_->setObjectName("emptyAdvice");
    advice_->setTextFormat(Qt::PlainText);
    advice_->setAlignment(Qt::AlignCenter);
    advice_->setWordWrap(true);
    advice_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(advice_);
    layout->addStretch(1);
}

// The order of the tests matters: a listed or open session wins even while the index is unsettled,
// and only a settled, empty index drops the promise that sessions will appear.
std::string EmptyWorkspaceView::advice(bool listHasGroups, bool hasOpenSessions, bool indexHasSettled) {
    if (listHasGroups || hasOpenSessions) {
        return "Pick one from the list, press Ctrl+Shift+K, or start one with Ctrl+Shift+N.";
    }
    if (indexHasSettled) {
        return "Start one with Ctrl+Shift+N.";
    }
    return "Your sessions appear in the list as they are read, or start one with Ctrl+Shift+N.";
}

void EmptyWorkspaceView::show(const std::string& advice) { advice_->setText(QString::fromStdString(advice)); }

std::string EmptyWorkspaceView::shownAdvice() const { return advice_->text().toStdString(); }

}  // namespace kestrow
