/*
 * Lays a notice bar and a divider over the top of a stacked widget while the host has a link
 * notice, and hides otherwise. render rebuilds the contents from the host's notice, and place fits
 * the overlay to the panes' width. As no layout of the panes manages it, it watches their resizes
 * and page changes to keep its size and its place on top.
 */
#include "KestrowUI/Window/LinkNoticeOverlay.h"

#include "KestrowUI/Base/Divider.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Window/NoticeBar.h"
#include "KestrowUI/Window/NoticesHost.h"

#include <QEvent>
#include <QFrame>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace kestrow {

LinkNoticeOverlay::LinkNoticeOverlay(std::shared_ptr<NoticesHost> host, QStackedWidget& panes)
    : QWidget(&panes), host_(std::move(host)), panes_(panes) {
    setObjectName("linkNoticeOverlay");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    panes_.installEventFilter(this);
    // The page turned to is raised over its siblings, this one among them.
    connect(&panes_, &QStackedWidget::currentChanged, this, [this] { raise(); });
    // Hidden explicitly, or the empty overlay would appear together with its parent.
    hide();
    new ObservedRender(this, [this] { render(); });
}

bool LinkNoticeOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &panes_ && event->type() == QEvent::Resize) place();
    // The event is only observed; the panes still get their resize.
    return QWidget::eventFilter(watched, event);
}

void LinkNoticeOverlay::render() {
    const auto link = host_->linkNotice();
    // A close button's own click may have led here: the old bar goes at the next turn of the loop.
    bar_ = nullptr;
    // takeAt hands over the layout item but not its widget, so each is disposed of separately. The
    // old bar is hidden at once because its deletion waits.
    while (QLayoutItem* item = layout()->takeAt(0)) {
        if (QWidget* old = item->widget()) {
            old->hide();
            old->deleteLater();
        }
        delete item;
    }
    if (!link) {
        hide();
        return;
    }
    // The bar's button holds the host weakly, so a bar awaiting deletion does not keep it alive,
    // and a click after it has gone does nothing.
    std::weak_ptr<NoticesHost> weak = host_;
    bar_ = NoticeBar::linkNotOpened(*link, [weak] {
        if (auto host = weak.lock()) host->dismissLinkNotice();
    }, this);
    bar_->setAutoFillBackground(true);
    layout()->addWidget(bar_);
    layout()->addWidget(divider(this, QFrame::Plain));
    place();
    show();
    raise();
}

void LinkNoticeOverlay::place() {
    const int width = panes_.width();
    // The message wraps, so a narrower window may need a taller overlay; the height is worked out
    // again for each width.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    setGeometry(0, 0, width, height);
    raise();
}

}  // namespace kestrow
