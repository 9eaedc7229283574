/*
 * Draws one horizontal usage bar and slides its fill when the value changes. display() stores the
 * new target and either animates shown_ towards it or sets it at once; paintEvent() draws from
 * shown_, so the picture may lag behind the target_ that fillFraction() reports. The static
 * helpers hold the arithmetic and depend on nothing but their arguments.
 */
#include "KestrowUI/Usage/UsageBar.h"

#include "KestrowUI/Base/PaintStyle.h"
#include "KestrowUI/Usage/PlanUsagePresentation.h"

#include <QEasingCurve>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kestrow {

UsageBar::UsageBar(QWidget* parent) : QWidget(parent) {
    // paintEvent() places the track and the tick for exactly this height.
    setFixedHeight(10);
    setMinimumWidth(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(350);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shown_ = value.toDouble();
        update();
    });
}

void UsageBar::display(double fillFraction, std::optional<double> paceFraction, const QColor& fill) {
    pace_ = paceFraction;
    fill_ = fill;
    // A bar that is not visible takes the value at once. A visible one starts from shown_, so a
    // change in mid-slide goes on from where the fill is drawn.
    if (fillFraction != target_ && isVisible()) {
        animation_->stop();
        animation_->setStartValue(shown_);
        animation_->setEndValue(fillFraction);
        animation_->start();
    } else {
        shown_ = fillFraction;
    }
    target_ = fillFraction;
    update();
}

double UsageBar::fillOf(const PlanUsage::Limit& limit, Date now) {
    if (PlanUsagePresentation::hasReset(limit, now)) return 0;
    const double fraction = limit.usedPercent / 100;
    // Written as a negation so that NaN gives 0 too. 45 percent gives 0.45, and 130 percent is cut
    // to 1.
    if (!(fraction > 0)) return 0;
    return std::min(fraction, 1.0);
}

std::optional<QRectF> UsageBar::fillRect(double fraction, const QRectF& bar) {
    if (!(fraction > 0)) return std::nullopt;
    // In a bar 100 wide and 6 high, 0.02 would be 2 wide and is raised to 6, which the corner
    // radius of 3 turns into a dot. The outer minimum matters when the bar is narrower than it is
    // high.
    const double width = std::min(std::max(fraction * bar.width(), bar.height()), bar.width());
    return QRectF(bar.left(), bar.top(), width, bar.height());
}

QRectF UsageBar::tickRect(double fraction, const QRectF& bar) {
    // The half point centres the tick on the rounded position: 0.5 of 100 starts at 49.5. The
    // clamp keeps the ends inside, so 0 starts at 0 and 1 at 99.
    const double x0 = std::round(bar.left() + bar.width() * fraction) - 0.5;
    const double x = std::min(std::max(x0, bar.left()), bar.right() - 1);
    return {x, bar.top(), 1, bar.height()};
}

void UsageBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor ink = palette().color(QPalette::WindowText);
    // The track leaves 2 points free above and below, so the pace tick, drawn over the full 10,
    // stands out on both sides.
    const QRectF track(0, 2, width(), 6);
    painter.setBrush(withOpacity(ink, 0.1));
    painter.drawRoundedRect(track, 3, 3);
    if (const auto filled = fillRect(shown_, track)) {
        painter.setBrush(fill_);
        painter.drawRoundedRect(*filled, 3, 3);
    }
    if (pace_) {
        painter.setBrush(withOpacity(ink, 0.5));
        painter.drawRoundedRect(tickRect(*pace_, QRectF(0, 0, width(), 10)), 0.5, 0.5);
    }
}

}  // namespace kestrow
