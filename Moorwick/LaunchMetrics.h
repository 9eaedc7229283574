#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// How long the application took from the start of its process to a moment of its launch, written
// once per process to the log: when the first window was shown, when its root view (the sessions)
// was first shown, when a window's session list first received rows and when it first drew them.
// Main thread only.
struct LaunchMetrics {
    // "launch: browser ready N ms after process start", once per process; the session list calls
    // it each time it receives rows.
    static void recordBrowserReady();
    // "launch: list drawn N ms after process start", once per process: a window's session list
    // has drawn the store's first list, so the window is usable.
    static void recordListDrawn();
    // "launch: window shown N ms after process start", once per process.
    static void recordWindowShown();
    // "launch: sessions view shown N ms after process start", once per process.
    static void recordRootShown();
    // "launch: index settled N ms after process start", once per process: the first index pass
    // and what it set off have ended.
    static void recordIndexSettled();

    // The seconds from the start of this process to now, or none when the start cannot be read:
    // the start from field 22 of /proc/self/stat (clock ticks after boot), now from the clock that
    // counts since boot.
    static std::optional<double> elapsedSinceProcessStart();
    // The same from a text of /proc/<pid>/stat, the seconds since boot and the ticks per second.
    // None for a malformed text or a start that lies in the future.
    static std::optional<double> elapsed(std::string_view statText, double secondsSinceBoot, long ticksPerSecond);
    // Whole milliseconds, halves away from zero.
    static long long milliseconds(double seconds);
    // The line for a moment ("browser ready"), with or without a measurement.
    static std::string line(std::string_view moment, const std::optional<double>& elapsed);

    // Tests measure again.
    static void resetForTesting();
};

}  // namespace kestrow
