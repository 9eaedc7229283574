/*
 * Labels a moment by testing calendar days from newest to oldest, each test relying on the earlier
 * ones having failed, and separately paints a state's circle.
 */
#include "KestrowUI/Sessions/SessionDate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPainter>

#include <chrono>

namespace kestrow {

namespace {

QDateTime inZone(Date date, const QTimeZone& zone) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(milliseconds, zone);
}

// Whether the locale writes the month before the day in its short dates.
bool monthFirst(const QLocale& locale) {
    const QString format = locale.dateFormat(QLocale::ShortFormat);
    const auto month = format.indexOf(QLatin1Char('M'));
    const auto day = format.indexOf(QLatin1Char('d'));
    // A pattern missing either letter counts as day first; "M/d/yy" gives 0 < 2, so month first.
    return month >= 0 && day >= 0 && month < day;
}

}  // namespace

std::string SessionDate::string(Date date, Date now, const QTimeZone& zone, const QLocale& locale) {
    const QDateTime shown = inZone(date, zone);
    const QDate day = shown.date();
    const QDate today = inZone(now, zone).date();
    // Calendar days are compared, not elapsed hours: 23:50 seen at 00:10 is already yesterday.
    if (day >= today) {
        return locale.toString(shown.time(), QLocale::ShortFormat).toStdString();
    }
    const QDate yesterday = today.addDays(-1);
    // An invalid QDate sorts before valid ones, so without isValid() the comparison would pass for
    // any day.
    if (yesterday.isValid() && day >= yesterday) {
        return QCoreApplication::translate("SessionDate", "Yesterday").toStdString();
    }
    // Six days back, not seven, keeps today's own weekday name out: on Wednesday the 10th, names
    // reach back to Thursday the 4th.
    const QDate weekAgo = today.addDays(-6);
    if (weekAgo.isValid() && day >= weekAgo) {
        return locale.dayName(day.dayOfWeek(), QLocale::ShortFormat).toStdString();
    }
    const bool sameYear = day.year() == today.year();
    QString format = monthFirst(locale) ? QStringLiteral("MMM d") : QStringLiteral("d MMM");
    if (!sameYear) {
        format += monthFirst(locale) ? QStringLiteral(", yyyy") : QStringLiteral(" yyyy");
    }
    return locale.toString(day, format).toStdString();
}

double StateDot::ringWidth(double diameter) { return diameter >= 7 ? 1.5 : 1.25; }

void StateDot::paint(QPainter& painter, const QRectF& frame, const QColor& color, bool isRing, double diameter) {
    const QRectF circle(frame.center().x() - diameter / 2, frame.center().y() - diameter / 2, diameter, diameter);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (isRing) {
        const double width = ringWidth(diameter);
        QPen pen(color, width);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The pen straddles its path, so the path moves in by half the width: diameter 8 gives a
        // 6.5 path whose outer edge is 8.
        painter.drawEllipse(circle.adjusted(width / 2, width / 2, -width / 2, -width / 2));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(circle);
    }
    painter.restore();
}

}  // namespace kestrow
