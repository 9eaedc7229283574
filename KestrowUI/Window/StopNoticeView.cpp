#include "KestrowUI/Window/StopNoticeView.h"

#include "KestrowUI/Base/ObservedRender.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace kestrow {

StopNoticeView::StopNoticeView(std::shared_ptr<StopNotices> notices, QWidget* parent)
    : QFrame(parent), notices_(std::move(notices)) {
    setObjectName("StopNoticeView");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    symbol_ = new QLabel(this);
    symbol_->setPixmap(style()->standardIcon(QStyle::SP_MediaStop).pixmap(16, 16));
    text_ = new QLabel(this);
    text_->setWordWrap(true);
    text_->setTextFormat(Qt::PlainText);
    resume_ = new QPushButton(tr("Resume"), this);
    resume_->setToolTip(tr("Resumes the stopped conversation."));
    layout->addWidget(symbol_);
    layout->addWidget(text_, 1);
    layout->addWidget(resume_);
    connect(resume_, &QPushButton::clicked, this, [this] { resume(); });
    renderer_ = new ObservedRender(this, [this] { render(); });
}

void StopNoticeView::render() {
    const auto& notice = notices_->latest();
    setVisible(notice.has_value());
    if (!notice) return;
    text_->setText(QString::fromStdString(notice->text));
    resume_->setVisible(offersResume(*notice));
}

void StopNoticeView::resume() {
    const auto notice = notices_->latest();
    if (!notice || !offersResume(*notice)) return;
    if (onResume) {
        auto hook = onResume;
        hook(*notice);
    }
}

void StopNoticeView::enterEvent(QEnterEvent* event) {
    notices_->hold(true);
    QFrame::enterEvent(event);
}

void StopNoticeView::leaveEvent(QEvent* event) {
    notices_->hold(false);
    QFrame::leaveEvent(event);
}

}  // namespace kestrow
