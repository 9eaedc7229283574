#include "KestrowUI/Switcher/SwitcherOverlay.h"

#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Switcher/SessionSwitcherView.h"
#include "KestrowUI/Switcher/SwitcherHost.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace kestrow {

namespace {
constexpr int topPadding = 80;
constexpr int sidePadding = 16;
}  // namespace

SwitcherOverlay::SwitcherOverlay(std::shared_ptr<SwitcherHost> host, QWidget* parent) : QWidget(parent), host_(std::move(host)) {
    setObjectName("switcherOverlay");
    hide();
    palette_ = new SessionSwitcherView(host_, this);
    palette_->installEventFilter(this);
    parent->installEventFilter(this);
    renderer_ = new ObservedRender(this, [this] {
        const bool shown = host_->isSwitcherShown();
        if (shown == isVisible()) return;
        setVisible(shown);
        if (shown) {
            place();
            palette_->takeKeyboard();
        }
    });
}

QRect SwitcherOverlay::paletteGeometry(QSize size, int paletteHeight) {
    const int width = std::max(0, std::min(SessionSwitcherView::widest, size.width() - 2 * sidePadding));
    return QRect((size.width() - width) / 2, topPadding, width, paletteHeight);
}

void SwitcherOverlay::place() {
    setGeometry(parentWidget()->rect());
    raise();  // above whatever the window made since it showed
    palette_->setGeometry(paletteGeometry(size(), palette_->sizeHint().height()));
}

bool SwitcherOverlay::eventFilter(QObject* watched, QEvent* event) {
    const bool resized = (watched == parentWidget() && event->type() == QEvent::Resize) ||
                         (watched == palette_ && event->type() == QEvent::LayoutRequest);
    if (resized && isVisible()) place();
    return QWidget::eventFilter(watched, event);
}

void SwitcherOverlay::mousePressEvent(QMouseEvent* event) {
    if (!palette_->geometry().contains(event->position().toPoint())) {
        host_->hideSwitcher();
        return;
    }
    QWidget::mousePressEvent(event);
}

void SwitcherOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 40));
}

}  // namespace kestrow
