#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kestrow::testing {

// This process's run: when it started, and its pid, which no run beside it shares.
inline const std::string& testOutputRun() {
    static const std::string run = [] {
        const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        std::tm local{};
        ::localtime_r(&now, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        return std::string(stamp) + "-" + std::to_string(::getpid());
    }();
    return run;
}

// How many runs of one test keep their output; older ones go as a new one starts.
inline constexpr std::size_t keptTestOutputRuns = 10;

// The folder beside the tests' build where a test leaves what a person should look at (its
// programs' logs, screenshots): one of its own per test and run, <test>/<start>-<pid>, so that two
// runs of one test (two ctest runs of a build, a rerun beside a run) leave each other's whole.
inline std::filesystem::path testOutputFolder() {
    namespace fs = std::filesystem;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path runs = test ? fs::path(KESTROW_TEST_OUTPUT) / (std::string(test->test_suite_name()) + "." + test->name())
                               : fs::path(KESTROW_TEST_OUTPUT);
    const fs::path folder = runs / testOutputRun();
    if (fs::exists(folder)) return folder;
    fs::create_directories(folder);
    if (!test) return folder;
    // The names start with the time, so they sort oldest first.
    std::error_code error;
    std::vector<fs::path> earlier;
    for (fs::directory_iterator it(runs, error), end; !error && it != end; it.increment(error)) {
        if (it->path() != folder) earlier.push_back(it->path());
    }
    std::sort(earlier.begin(), earlier.end());
    for (std::size_t excess = earlier.size() + 1 > keptTestOutputRuns ? earlier.size() + 1 - keptTestOutputRuns : 0, at = 0;
         at < excess; ++at) {
        fs::remove_all(earlier[at], error);
    }
    return folder;
}

}  // namespace kestrow::testing
