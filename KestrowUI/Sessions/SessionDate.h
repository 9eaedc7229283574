#pragma once

#include "KestrowBase/Time.h"
#include "KestrowUI/Common/RelativeTime.h"

#include <QLocale>
#include <QTimeZone>

#include <string>

class QPainter;
class QColor;
class QRectF;

namespace kestrow {

// The short date beside a session: a time today (or later), "Yesterday", a weekday within the
// last six days, else the day and month (and the year when it is another year). Day arithmetic
// is done in `zone`; the forms follow `locale`. No formatter object is kept between calls.
namespace SessionDate {
std::string string(Date date, Date now, const QTimeZone& zone, const QLocale& locale);
}

// The coloured circle of a state: filled, or a ring stroked inside its frame (1.5 points wide
// from a diameter of 7, else 1.25), centred in a square of `diameter`.
namespace StateDot {
double ringWidth(double diameter);
void paint(QPainter& painter, const QRectF& frame, const QColor& color, bool isRing, double diameter);
}  // namespace StateDot

}  // namespace kestrow
