/*
 * Logs how long after the start of the process each moment of the launch came. The record methods
 * hand their own flag to `recordOnce`, which lets the first call through; the time is the boot
 * clock's reading minus the start ticks from /proc/self/stat. A failed reading still uses up the
 * flag and logs a line without a number.
 */
#include "Moorwick/LaunchMetrics.h"

#include "KestrowBase/WholeFile.h"
#include "KestrowModel/Log.h"

#include <fmt/format.h>

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <vector>

namespace kestrow {

namespace {

bool browserReadyRecorded = false;
bool listDrawnRecorded = false;
bool windowShownRecorded = false;
bool rootShownRecorded = false;
bool indexSettledRecorded = false;

// Field 22 of the text, counted from 1; the command name (field 2) may hold spaces and
// parentheses, so counting starts after its last ")".
std::optional<unsigned long long> startTicks(std::string_view statText) {
    const std::size_t close = statText.rfind(')');
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = statText.substr(close + 1);
    // Everything up to the last ")" counts as fields 1 and 2, so the next word is field 3: in "7
    // (a) b) S 1", "S" is 3 and "1" is 4.
    int field = 2;
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        if (rest.empty()) break;
        const std::size_t end = rest.find(' ');
        const std::string_view word = rest.substr(0, end);
        ++field;
        if (field == 22) {
            unsigned long long ticks = 0;
            const auto [last, error] = std::from_chars(word.data(), word.data() + word.size(), ticks);
            // from_chars stops at the first character that is no digit without reporting an error,
            // so "12x" would pass as 12 if the end were not compared too.
            if (error != std::errc() || last != word.data() + word.size()) {
                return std::nullopt;
            }
            return ticks;
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end);
    }
    return std::nullopt;
}

void recordOnce(bool& recorded, std::string_view moment) {
    if (recorded) {
        return;
    }
    // Set before measuring: a failed measurement is not repeated.
    recorded = true;
    Log::ui.notice("{}", LaunchMetrics::line(moment, LaunchMetrics::elapsedSinceProcessStart()));
}

}  // namespace

std::optional<double> LaunchMetrics::elapsed(std::string_view statText, double secondsSinceBoot, long ticksPerSecond) {
    std::optional<unsigned long long> ticks = startTicks(statText);
    // sysconf answers -1 when it fails, and zero would divide by zero.
    if (!ticks || ticksPerSecond <= 0) {
        return std::nullopt;
    }
    // For example, 250000 ticks at 100 per second put the start at 2500 s after boot; at 2501.25 s
    // the result is 1.25 s.
    const double elapsed = secondsSinceBoot - static_cast<double>(*ticks) / static_cast<double>(ticksPerSecond);
    if (elapsed < 0) {
        return std::nullopt;
    }
    return elapsed;
}

std::optional<double> LaunchMetrics::elapsedSinceProcessStart() {
    const std::string text = wholeFile("/proc/self/stat").value_or(std::string());
    timespec now{};
    // CLOCK_BOOTTIME also counts time spent suspended, as the start ticks do. CLOCK_MONOTONIC
    // leaves it out, and after a suspend the difference would come out too small or negative.
    if (text.empty() || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
        return std::nullopt;
    }
    const double sinceBoot = static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    return elapsed(text, sinceBoot, ::sysconf(_SC_CLK_TCK));
}

long long LaunchMetrics::milliseconds(double seconds) {
    return std::llround(seconds * 1000.0);
}

std::string LaunchMetrics::line(std::string_view moment, const std::optional<double>& elapsed) {
    if (!elapsed) {
        return fmt::format("launch: {}, but the process start time could not be read", moment);
    }
    return fmt::format("launch: {} {} ms after process start", moment, milliseconds(*elapsed));
}

void LaunchMetrics::recordBrowserReady() {
    recordOnce(browserReadyRecorded, "browser ready");
}

void LaunchMetrics::recordListDrawn() {
    recordOnce(listDrawnRecorded, "list drawn");
}

void LaunchMetrics::recordWindowShown() {
    recordOnce(windowShownRecorded, "window shown");
}

void LaunchMetrics::recordRootShown() {
    recordOnce(rootShownRecorded, "sessions view shown");
}

void LaunchMetrics::recordIndexSettled() {
    recordOnce(indexSettledRecorded, "index settled");
}

// A new moment needs its flag cleared here as well, or it would stay recorded from one test to the
// next.
void LaunchMetrics::resetForTesting() {
    browserReadyRecorded = false;
    listDrawnRecorded = false;
    windowShownRecorded = false;
    rootShownRecorded = false;
    indexSettledRecorded = false;
}

}  // namespace kestrow
