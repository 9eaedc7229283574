/*
 * Mirrors the latest entry of the shared StopNotices as a bar floating over the top of its parent.
 * render() hides the bar when there is no notice; otherwise it fills in the text, places and
 * raises the bar, and announces each notice once. Hovering holds the notices, and Resume passes
 * the current notice to the onResume hook.
 */
#include "KestrowUI/Window/StopNoticeView.h"

#include "KestrowUI/Base/LineLimitedLabel.h"

#include "KestrowUI/Base/ObservedRender.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace kestrow {

StopNoticeView::StopNoticeView(std::shared_ptr<StopNotices> notices, QWidget* parent, Announcer announcer)
    : QFrame(parent), notices_(std::move(notices)), announcer_(std::move(announcer)) {
    if (!announcer_.announce) announcer_ = Announcer::accessibility(this);
    setObjectName("StopNoticeView");
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 6, 10, 6);
    symbol_ = new QLabel(this);
    symbol_->setPixmap(style()->standardIcon(QStyle::SP_MediaStop).pixmap(16, 16));
    text_ = new LineLimitedLabel(2, this);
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
    text_->setFullText(QString::fromStdString(notice->text));
    resume_->setVisible(offersResume(*notice));
    // The right margin shrinks from 12 to 6 when the Resume button stands at that end.
    layout()->setContentsMargins(12, 6, offersResume(*notice) ? 6 : 12, 6);
    if (parentWidget()) place(parentWidget()->rect());
    raise();
    // Compares serials, not words, so rendering the same notice again stays silent.
    if (spoken_ != notice->serial) {
        spoken_ = notice->serial;
        announcer_.announce(notice->text);
    }
}

void StopNoticeView::place(const QRect& area) {
    // Leaves 16 pixels free on either side: a parent 400 wide gives 368 at x 16, and one 1000 wide
    // gives 560 at x 220. The inner max keeps a very narrow parent from giving a negative width.
    const int width = std::min(widest, std::max(area.width() - 32, 0));
    // The text can wrap to a second line, so the height depends on the width; the size hint serves
    // when the layout reports no such height.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry(area.x() + (area.width() - width) / 2, area.y() + 10, width, height);
}

void StopNoticeView::resume() {
    // Takes a copy, so the notice passed on stays valid even if the handler changes the latest
    // one.
    const auto notice = notices_->latest();
    if (!notice || !offersResume(*notice)) return;
    if (onResume) {
        // The copy keeps the function alive while it runs, even if it replaces onResume.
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
