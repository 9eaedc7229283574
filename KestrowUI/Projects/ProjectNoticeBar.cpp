/*
 * Shows the model's current project notice as a caption with two buttons and hands clicks back to
 * the model. An ObservedRender runs render(), which reads the notice and sets visibility, text and
 * the Show button. The click handlers read the notice again instead of remembering the one last
 * drawn.
 */
#include "KestrowUI/Projects/ProjectNoticeBar.h"

#include "KestrowUI/Base/LineLimitedLabel.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Projects/ProjectsHost.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace kestrow {

ProjectNoticeBar::ProjectNoticeBar(std::shared_ptr<ProjectsHost> model, QUndoStack* undo, QWidget* parent)
    : QFrame(parent), model_(std::move(model)), stack_(undo) {
    setObjectName("projectNoticeBar");
    auto* layout = bannerRow(*this, QFrame::NoFrame);
    text_ = new LineLimitedLabel(maximumLines, this);
    QFont caption = text_->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    text_->setFont(caption);
    text_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    layout->addWidget(text_, 1);
    layout->addSpacing(4);
    show_ = new QPushButton(tr("Show"), this);
    undo_ = new QPushButton(tr("Undo"), this);
    for (auto* button : {show_, undo_}) {
        button->setAutoDefault(false);
        layout->addWidget(button, 0, Qt::AlignVCenter);
    }
    connect(show_, &QPushButton::clicked, this, [this] {
        // The notice is copied out first, so the call keeps a valid argument even if the model
        // replaces or clears the shown one meanwhile.
        if (const auto notice = model_->shownProjectNotice().get()) model_->showProjectChange(*notice);
    });
    connect(undo_, &QPushButton::clicked, this, [this] {
        if (const auto notice = model_->shownProjectNotice().get()) model_->undoProjectChange(*notice, stack_);
    });
    // Created last because render() uses the label and the Show button made above.
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void ProjectNoticeBar::paintEvent(QPaintEvent* event) {
    // The frame paints first so that the line is drawn over it.
    QFrame::paintEvent(event);
    // The divider between the list and the notice.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, 0, width(), 0);
}

void ProjectNoticeBar::render() {
    const auto& notice = model_->shownProjectNotice().get();
    setVisible(notice.has_value());
    // With no notice the bar is already hidden, so its old text can stay until the next one
    // arrives.
    if (!notice) return;
    text_->setFullText(QString::fromStdString(notice->text));
    setAccessibleName(text_->fullText());
    show_->setVisible(notice->show.has_value());
}

}  // namespace kestrow
