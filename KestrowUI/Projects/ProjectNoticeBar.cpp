#include "KestrowUI/Projects/ProjectNoticeBar.h"

#include "KestrowUI/Base/LineLimitedText.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Projects/ProjectsHost.h"

#include <QHBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace kestrow {

ProjectNoticeBar::ProjectNoticeBar(std::shared_ptr<ProjectsHost> model, QUndoStack* undo, QWidget* parent)
    : QFrame(parent), model_(std::move(model)), stack_(undo) {
    setObjectName("projectNoticeBar");
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::AlternateBase);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(8);
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    QFont caption = text_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    text_->setFont(caption);
    text_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    // The text is shortened to its lines again whenever the label's width changes.
    text_->installEventFilter(this);
    layout->addWidget(text_, 1);
    layout->addSpacing(4);
    show_ = new QPushButton(tr("Show"), this);
    undo_ = new QPushButton(tr("Undo"), this);
    for (auto* button : {show_, undo_}) {
        button->setAutoDefault(false);
        layout->addWidget(button, 0, Qt::AlignVCenter);
    }
    connect(show_, &QPushButton::clicked, this, [this] {
        if (const auto notice = model_->shownProjectNotice().get()) model_->showProjectChange(*notice);
    });
    connect(undo_, &QPushButton::clicked, this, [this] {
        if (const auto notice = model_->shownProjectNotice().get()) model_->undoProjectChange(*notice, stack_);
    });
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void ProjectNoticeBar::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    // The divider between the list and the notice.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, 0, width(), 0);
}

void ProjectNoticeBar::render() {
    const auto& notice = model_->shownProjectNotice().get();
    setVisible(notice.has_value());
    if (!notice) return;
    fullText_ = QString::fromStdString(notice->text);
    showWithinLines();
    setAccessibleName(fullText_);
    show_->setVisible(notice->show.has_value());
}

bool ProjectNoticeBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == text_ && event->type() == QEvent::Resize) showWithinLines();
    return QFrame::eventFilter(watched, event);
}

// At most three lines, the third shortened at its end: a longer notice is never cut mid-line.
void ProjectNoticeBar::showWithinLines() {
    const QString shown = lineLimited(fullText_, text_->font(), text_->contentsRect().width(), maximumLines);
    if (shown != text_->text()) text_->setText(shown);
}

}  // namespace kestrow
