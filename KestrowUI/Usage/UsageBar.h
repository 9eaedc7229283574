#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/PlanUsage.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace kestrow {

// One limit's bar: a track, a fill for the share used and a tick where an even pace would be.
class UsageBar final : public QWidget {
public:
    explicit UsageBar(QWidget* parent = nullptr);
    // The fill slides to a new fraction.
    void display(double fillFraction, std::optional<double> paceFraction, const QColor& fill);
    double fillFraction() const { return target_; }
    // The fill's rectangle in a bar of that size: none when empty, a dot as wide as the bar is
    // high for a sliver, never past the bar.
    static std::optional<QRectF> fillRect(double fraction, const QRectF& bar);
    // The pace tick's one-point rectangle, on the whole point nearest the share of the bar.
    static QRectF tickRect(double fraction, const QRectF& bar);
    // What fraction a limit fills at `now`: none once its window started again.
    static double fillOf(const PlanUsage::Limit& limit, Date now);

protected:
    void paintEvent(QPaintEvent* event) override;
    QSize sizeHint() const override { return {120, 10}; }
    QSize minimumSizeHint() const override { return {40, 10}; }

private:
    double shown_ = 0;
    double target_ = 0;
    std::optional<double> pace_;
    QColor fill_;
    QVariantAnimation* animation_ = nullptr;
};

}  // namespace kestrow
