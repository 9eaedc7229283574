/*
 * Checks what a log line carries, when its arguments are formatted, and where it ends up. Most
 * tests put a capture in place for the length of a scope, log through the category loggers and
 * compare the lines it collected. The last two need the standard sink and a program that ends, so
 * they run their statements as death tests in a child process and match its standard error.
 */
#include "KestrowModel/Log.h"
#include "KestrowModel/Unimplemented.h"

#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kestrow {

namespace {
// A value that counts how often it is formatted.
struct Counted {
    // A pointer, so copies of the value share one counter, and a const value can still be counted.
    int* formats;
};
}  // namespace

}  // namespace kestrow

// A specialization has to stand in a namespace that encloses fmt's template, which is why kestrow
// is closed before it and opened again after.
template <>
struct fmt::formatter<kestrow::Counted> : fmt::formatter<int> {
    auto format(const kestrow::Counted& counted, fmt::format_context& context) const {
        // The count goes up before it is printed, so the first formatting writes 1.
        return fmt::formatter<int>::format(++*counted.formats, context);
    }
};

namespace kestrow {
namespace {

using ::testing::ElementsAre;
using testing::LogCapture;

TEST(LogTest, LinesCarryCategoryLevelAndMessage) {
    LogCapture capture;
    Log::git.notice("git not found; the status bar will say so");
    Log::store.error("session observation stopped: {}", 3);
    Log::indexer.info("pass {} took {} ms", "bootstrap", 12);
    Log::remote.debug("mirror {}: tick", "box");
    EXPECT_THAT(capture.lines(),
                ElementsAre(LogLine{"git", LogLevel::notice, "git not found; the status bar will say so"},
                            LogLine{"store", LogLevel::error, "session observation stopped: 3"},
                            LogLine{"indexer", LogLevel::info, "pass bootstrap took 12 ms"},
                            LogLine{"remote", LogLevel::debug, "mirror box: tick"}));
}

// Each half has its own scope, so the hiding capture is gone before the showing one starts.
TEST(LogTest, PrivateValuesAreHiddenUnlessShown) {
    std::string path = "/Users/ana/secret";
    {
        LogCapture capture;
        Log::files.error("cannot read {} ({} bytes)", Private{path}, 12);
        Log::files.error("failed: {}", Private{std::string("temporary text")});
        EXPECT_THAT(capture.messages(), ElementsAre("cannot read <private> (12 bytes)", "failed: <private>"));
    }
    {
        LogCapture capture(/*showingPrivateValues=*/true);
        Log::files.error("cannot read {}", Private{path});
        // The path is expected without the quotation marks that its stream operator would add.
        Log::files.error("cannot read {}", Private{std::filesystem::path("/Users/ana/a file")});
        EXPECT_THAT(capture.messages(), ElementsAre("cannot read /Users/ana/secret", "cannot read /Users/ana/a file"));
    }
}

TEST(LogTest, DisabledLevelsFormatNothing) {
    LogCapture capture;
    int formats = 0;
    // Set explicitly, so the outcome doesn't hang on what an earlier test left behind.
    Log::setDebugEnabled(false);
    Log::ui.debug("value {}", Counted{&formats});
    EXPECT_EQ(formats, 0);
    EXPECT_TRUE(capture.lines().empty());
    Log::setDebugEnabled(true);
    Log::ui.debug("value {}", Counted{&formats});
    EXPECT_EQ(formats, 1);
    EXPECT_THAT(capture.messages(), ElementsAre("value 1"));
}

// The inner line must not reach the outer capture, and once the inner one is destroyed the outer
// one receives lines again, with its own hiding of private values.
TEST(LogTest, CapturesNestAndPutBackWhatWasThere) {
    LogCapture outer;
    {
        LogCapture inner(/*showingPrivateValues=*/true);
        Log::ui.info("inner {}", Private{1});
    }
    Log::ui.info("outer {}", Private{2});
    EXPECT_THAT(outer.messages(), ElementsAre("outer <private>"));
}

TEST(LogTest, LinesFromManyThreadsAllArriveWhole) {
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 8; ++thread) {
        // The number is captured by value; the loop changes its variable while the threads run.
        threads.emplace_back([thread] {
            for (int line = 0; line < 200; ++line) {
                Log::process.info("thread {} line {}", thread, line);
            }
        });
    }
    // Joined before the lines are read, so all 1600 have been logged by then.
    for (std::thread& thread : threads) {
        thread.join();
    }
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 8u * 200u);
    for (const LogLine& line : lines) {
        // The pattern must match the whole message, so two lines run together would fail.
        EXPECT_THAT(line.message, ::testing::MatchesRegex("thread [0-7] line [0-9]+"));
    }
}

TEST(LogTest, StandardSinkWritesToStandardErrorWhenAsked) {
    // The environment and the sink change only in the child process. It has to exit by itself,
    // since a statement that returns fails the test.
    EXPECT_EXIT(
        {
            ::setenv("KESTROW_LOG_STDERR", "1", 1);
            Log::replaceSink(nullptr);
            Log::ui.error("bootstrap failed: {}", Private{"a path"});
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "ui error: bootstrap failed: <private>");
}

TEST(UnimplementedTest, ReportsTheAreaAndStops) {
    // The text is a regular expression, so the parentheses are escaped, and the line number is
    // left open so that edits above don't break it. TestBody in the second check is the method
    // GoogleTest generates for a test's body.
    EXPECT_DEATH(
        {
            ::setenv("KESTROW_LOG_STDERR", "1", 1);
            Log::replaceSink(nullptr);
            unimplemented("hooks", "identify(_:)");
        },
        "process error: the hooks area is not built; identify\\(_:\\) at LogTests.cpp:[0-9]+ stops the program");
    // Without a function name the caller's own is used.
    EXPECT_DEATH(
        {
            ::setenv("KESTROW_LOG_STDERR", "1", 1);
            Log::replaceSink(nullptr);
            unimplemented("hooks");
        },
        "the hooks area is not built; TestBody at LogTests.cpp:[0-9]+");
}

}  // namespace
}  // namespace kestrow
