#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/DayCalendar.h"
#include "KestrowUI/Phone/PhoneConsole.h"
#include "KestrowUI/Phone/PhoneConsoleLog.h"

#include <QWidget>

#include <string>
#include <vector>

namespace kestrow {

// The phone console's status line: its words, the symbol's name and its tint, and whether it
// offers "Try Again".
struct PhoneConsoleStatusLine {
    enum class Tint { secondary, green, orange };
    std::string words;
    std::string symbol;
    Tint tint = Tint::secondary;
    bool offersTryAgain = false;
    bool operator==(const PhoneConsoleStatusLine&) const = default;

    static PhoneConsoleStatusLine of(const PhoneConsole::Status& status);
};

// The console's log grouped by day for the Claude App pane, newest first. A day is one group
// whatever the order of the times: an entry joins the group of its day where that group stands,
// so a clock set back never shows one day's heading twice.
struct PhoneConsoleLogDays {
    struct Day {
        Date start;
        std::vector<PhoneConsoleLog::Entry> entries;
        bool operator==(const Day&) const = default;
    };
    static std::vector<Day> days(const std::vector<PhoneConsoleLog::Entry>& entries, const DayCalendar& calendar);
};

// The log's list: "Nothing yet." without entries, else a heading per day (relative where the
// locale names the day) and a row per entry with its time; seven or more entries scroll in a
// 200-point box.
class PhoneConsoleLogView final : public QWidget {
public:
    PhoneConsoleLogView(const std::vector<PhoneConsoleLog::Entry>& entries, const DayCalendar& calendar,
                        QWidget* parent = nullptr);

    static constexpr int scrollsFrom = 7;
};

}  // namespace kestrow
