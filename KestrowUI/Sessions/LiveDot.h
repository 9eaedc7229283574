#pragma once

#include "KestrowUI/Common/SessionStatusWording.h"

#include <optional>
#include <string>

class QPainter;
class QPalette;
class QRectF;

namespace kestrow {

// The dot at the start of an open or compact row: whether the session's agent is live here and
// what it is doing. Worked out as a value; `paint` only draws it.
struct LiveDot {
    StateColor color = StateColor::secondary;
    bool isRing = false;
    double opacity = 0.25;
    // The symbol drawn instead when colour is not to be relied on.
    std::string symbol = "circle";

    // `isUnknown`: whether the session is live cannot be told yet; it wins over what was reported.
    static LiveDot of(bool isRunning, const std::optional<ActivityReport>& activity, bool hasUnreadTurn, bool isUnknown);

    void paint(QPainter& painter, const QRectF& frame, const QPalette& palette) const;

    bool operator==(const LiveDot&) const = default;
};

}  // namespace kestrow
