/*
 * Checks how the time since the process started is worked out from its stat record, and how that
 * time is worded and logged. The parsing is fed made-up records and then the real process; the log
 * test resets the once-per-process state around itself.
 */
#include "Moorwick/LaunchMetrics.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

TEST(LaunchMetricsTests, ReadsTheStartFromTheProcessRecord) {
    // Field 22 is the start in clock ticks after boot; the command name may hold spaces and ")".
    const std::string fields = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 500 19 20";
    struct Case {
        const char* name;
        std::string stat;
        double sinceBoot;
        std::optional<double> elapsed;
    };
    const std::vector<Case> cases{
        {"plain name", "1234 (moorwick)" + fields, 5.8125, 0.8125},
        {"a name with spaces and parentheses", "1234 (moor (wick) x)" + fields, 6.0, 1.0},
        {"a start in the future", "1234 (moorwick)" + fields, 4.0, std::nullopt},
        {"too few fields", "1234 (moorwick) S 1 2 3", 6.0, std::nullopt},
        {"no command name", "1234 moorwick" + fields, 6.0, std::nullopt},
        {"a start that is no number", "1234 (moorwick) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 5x 19", 6.0,
         std::nullopt},
        {"empty", "", 6.0, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Exact comparison works because 0.8125 is 13/16, which a double holds without rounding.
        EXPECT_EQ(LaunchMetrics::elapsed(item.stat, item.sinceBoot, 100), item.elapsed);
    }
    const std::optional<double> own = LaunchMetrics::elapsedSinceProcessStart();
    ASSERT_TRUE(own);
    EXPECT_GE(*own, 0.0);
}

TEST(LaunchMetricsTests, LogsWholeMillisecondsOncePerProcess) {
    // 812.4 goes down and 812.5 goes up.
    EXPECT_EQ(LaunchMetrics::milliseconds(0.8124), 812);
    EXPECT_EQ(LaunchMetrics::milliseconds(0.8125), 813);
    EXPECT_EQ(LaunchMetrics::line("browser ready", 0.8125), "launch: browser ready 813 ms after process start");
    EXPECT_EQ(LaunchMetrics::line("browser ready", std::nullopt),
              "launch: browser ready, but the process start time could not be read");

    LaunchMetrics::resetForTesting();
    LogCapture log;
    LaunchMetrics::recordBrowserReady();
    LaunchMetrics::recordBrowserReady();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].category, "ui");
    EXPECT_EQ(log.lines()[0].level, LogLevel::notice);
    EXPECT_TRUE(log.lines()[0].message.starts_with("launch: browser ready "));
    LaunchMetrics::resetForTesting();
}

}  // namespace
}  // namespace kestrow::testing
