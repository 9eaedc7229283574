/*
 * Builds a slider between two drawn grid marks and passes a person's moves on as card sizes. show
 * puts the window's size on the slider, with a flag raised so that this change is not reported
 * back through setSize.
 */
#include "KestrowUI/Overview/OverviewSizeBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSlider>

#include <cmath>

namespace kestrow {

namespace {

// A grid of `count` by `count` small squares: the bar's marks for many small and fewer large cards.
QLabel* gridMark(int count, int side, QWidget* parent) {
    auto* mark = new QLabel(parent);
    const qreal ratio = parent->devicePixelRatioF();
    QPixmap pixmap(QSize(side, side) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(parent->palette().color(QPalette::PlaceholderText));
    const double gap = 1.5;
    // The cells share what the gaps leave: 3 cells in 10 pixels get (10 - 3) / 3 = 2.33 each, and
    // 2 cells in 14 get 6.25.
    const double cell = (side - gap * (count - 1)) / count;
    for (int row = 0; row < count; ++row) {
        for (int column = 0; column < count; ++column) {
            painter.drawRoundedRect(QRectF(column * (cell + gap), row * (cell + gap), cell, cell), 1, 1);
        }
    }
    // Ended by hand because the label takes the pixmap while the painter is still in scope.
    painter.end();
    mark->setPixmap(pixmap);
    // Decoration only: the slider carries the words.
    mark->setAccessibleName(QString());
    return mark;
}

}  // namespace

OverviewCardSize OverviewSizeBar::sizeForStep(double step, OverviewCardSize current) {
    // NaN and infinity have no int value, so they are turned away before the cast.
    if (!std::isfinite(step)) return current;
    return overviewCardSize(static_cast<int>(std::round(step))).value_or(current);
}

OverviewSizeBar::OverviewSizeBar(QWidget* parent) : QWidget(parent) {
    setObjectName("overviewSizeBar");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(6);
    layout->addStretch(1);
    layout->addWidget(gridMark(3, 10, this));
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setObjectName("overviewSizeSlider");
    slider_->setRange(0, 4);
    slider_->setSingleStep(1);
    slider_->setPageStep(1);
    slider_->setTickPosition(QSlider::NoTicks);
    slider_->setFocusPolicy(Qt::NoFocus);
    slider_->setFixedWidth(120);
    slider_->setToolTip(help);
    slider_->setAccessibleName("Card size");
    layout->addWidget(slider_);
    layout->addWidget(gridMark(2, 14, this));
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        // size_ is not changed here; it follows when show is called with the new size.
        if (showing_ || !setSize) return;
        setSize(sizeForStep(value, size_));
    });
    show(size_);
}

// setValue emits valueChanged before it returns, so raising showing_ around that one call is
// enough.
void OverviewSizeBar::show(OverviewCardSize size) {
    size_ = size;
    showing_ = true;
    slider_->setValue(static_cast<int>(size));
    showing_ = false;
}

}  // namespace kestrow
