#include "KestrowUI/Sessions/LiveDot.h"

#include "KestrowUI/Sessions/SessionDate.h"

#include <QPainter>
#include <QPalette>

namespace kestrow {

LiveDot LiveDot::of(bool isRunning, const std::optional<ActivityReport>& activity, bool hasUnreadTurn, bool isUnknown) {
    // A live agent that reported nothing counts as working.
    const std::optional<ActivityReport> shown =
        isRunning && !isUnknown ? std::optional(activity.value_or(ActivityReport::working())) : std::nullopt;
    // A waiting agent whose last turn was seen is drawn hollow; an unread one stays filled.
    const bool isRead = shown && shown->isWaitingAndNothingPending() && !hasUnreadTurn;
    LiveDot dot;
    dot.color = shown ? shown->indicatorColor() : StateColor::secondary;
    dot.symbol = shown ? shown->indicatorSymbol(isRead) : "circle";
    dot.isRing = isRead || isUnknown;
    dot.opacity = isRunning || isUnknown ? 1.0 : 0.25;
    return dot;
}

void LiveDot::paint(QPainter& painter, const QRectF& frame, const QPalette& palette) const {
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    StateDot::paint(painter, frame, resolvedColor(color, palette), isRing, 6);
    painter.restore();
}

}  // namespace kestrow
