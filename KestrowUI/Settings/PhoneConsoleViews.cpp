/*
 * Turns the phone console's status and log into what the settings pane shows. A status becomes a
 * plain value of words, symbol and tint, without touching a widget, so the caller does the
 * drawing. Log entries are grouped by day and laid out as a list, inside a scroll box once there
 * are enough of them. The list is built once from the entries passed in, so a changed log needs a
 * new view.
 */
#include "KestrowUI/Settings/PhoneConsoleViews.h"

#include "KestrowBase/Overloaded.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrow {

namespace {

QDateTime local(Date at) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// The day's name: "Today" and "Yesterday" where they apply, else the locale's medium date.
QString dayHeading(Date start) {
    // Compared as calendar dates, not as spans of 24 hours: at 00:10, an entry from 23:50 is
    // already under Yesterday.
    const QDate day = local(start).date();
    const QDate today = QDate::currentDate();
    if (day == today) return "Today";
    if (day == today.addDays(-1)) return "Yesterday";
    return QLocale().toString(day, QLocale::ShortFormat);
}

QLabel* secondary(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel draws its text with WindowText, so that role takes the placeholder colour, on this
    // label alone.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

}  // namespace

PhoneConsoleStatusLine PhoneConsoleStatusLine::of(const PhoneConsole::Status& status) {
    using Tint = PhoneConsoleStatusLine::Tint;
    // Each alternative has its own lambda and there is no catch-all, so a status type added to the
    // variant fails to compile here until it gets words. Only GaveUp offers Try Again.
    return std::visit(
        Overloaded{
            [](const PhoneConsole::Off&) {
                return PhoneConsoleStatusLine{"Off. Its entry in the Claude app stays offline until this is on again.",
                                              "circle", Tint::secondary, false};
            },
            [](const PhoneConsole::Starting&) {
                return PhoneConsoleStatusLine{"Starting…", "clock", Tint::secondary, false};
            },
            [](const PhoneConsole::Running& running) {
                return PhoneConsoleStatusLine{"In your Code list as " + running.name + ".", "checkmark.circle.fill",
                                              Tint::green, false};
            },
            [](const PhoneConsole::NotUp&) {
                return PhoneConsoleStatusLine{"Claude Code started, but Remote Control hasn’t come up.",
                                              "exclamationmark.triangle.fill", Tint::orange, false};
            },
            [](const PhoneConsole::Restarting& restarting) {
                // The reason is joined to more words, so it has to be a full sentence: "It
                // stopped." becomes "It stopped. Starting it again…".
                return PhoneConsoleStatusLine{restarting.reason + " Starting it again…", "clock", Tint::secondary, false};
            },
            [](const PhoneConsole::Unavailable& unavailable) {
                return PhoneConsoleStatusLine{unavailable.reason, "exclamationmark.triangle.fill", Tint::orange, false};
            },
            [](const PhoneConsole::GaveUp& gaveUp) {
                return PhoneConsoleStatusLine{gaveUp.reason, "exclamationmark.triangle.fill", Tint::orange, true};
            },
        },
        status);
}

// Keeps the entries in the order given and compares each with the last group only. Entries of
// Tuesday 14:00, Tuesday 09:00 and Monday 18:00 give two groups, of two and one; no entries give
// none.
std::vector<PhoneConsoleLogDays::Day> PhoneConsoleLogDays::days(const std::vector<PhoneConsoleLog::Entry>& entries,
                                                               const DayCalendar& calendar) {
    std::vector<Day> days;
    for (const auto& entry : entries) {
        const Date start = calendar.startOfDay(entry.at);
        // Only neighbours join: after a clock set back, a day seen before starts a group of its
        // own in its place, so the log keeps its order.
        if (!days.empty() && days.back().start == start) {
            days.back().entries.push_back(entry);
        } else {
            days.push_back(Day{start, {entry}});
        }
    }
    return days;
}

PhoneConsoleLogView::PhoneConsoleLogView(const std::vector<PhoneConsoleLog::Entry>& entries,
                                         const DayCalendar& calendar, QWidget* parent)
    : QWidget(parent) {
    setObjectName("phoneConsoleLog");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (entries.empty()) {
        outer->addWidget(secondary("Nothing yet.", this));
        return;
    }
    // Made without a parent; the layout or the scroll area at the end takes ownership, whichever
    // the entry count selects.
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    // The same threshold as the choice below: 6 entries get no right margin and stand at full
    // height, 7 get 12 pixels between the times and the scroll bar.
    rows->setContentsMargins(0, 0, entries.size() >= std::size_t{scrollsFrom} ? 12 : 0, 0);
    rows->setSpacing(10);
    for (const PhoneConsoleLogDays::Day& day : PhoneConsoleLogDays::days(entries, calendar)) {
        auto* heading = secondary(dayHeading(day.start), list);
        QFont font = heading->font();
        font.setBold(true);
        heading->setFont(font);
        rows->addWidget(heading);
        for (const auto& entry : day.entries) {
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            auto* text = new QLabel(QString::fromStdString(entry.text), list);
            text->setWordWrap(true);
            row->addWidget(text, 1);
            row->addWidget(secondary(QLocale().toString(local(entry.at).time(), QLocale::ShortFormat), list));
            rows->addLayout(row);
        }
    }
    if (entries.size() < std::size_t{scrollsFrom}) {
        outer->addWidget(list);
        return;
    }
    auto* scroll = new QScrollArea(this);
    // The list takes the viewport's width, so long texts wrap there instead of scrolling sideways.
    scroll->setWidgetResizable(true);
    scroll->setFixedHeight(200);
    scroll->setWidget(list);
    outer->addWidget(scroll);
}

}  // namespace kestrow
