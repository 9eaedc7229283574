/*
 * Sends each log line to the systemd journal and, if the caller asks, to standard error as well.
 * The journal gets the priority as a number, while the level name and clock time appear only in
 * the standard error line. writesToStandardError() works out the flag that callers can pass to
 * write().
 */
#include "KestrowBase/SystemLog.h"

#include <fmt/format.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace kestrow::SystemLog {

namespace {

std::string clockText() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same instant as the seconds, so the two agree: 5007 ms since the epoch leaves
    // 7, printed as .007.
    auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
}

// One write per line, so lines of different threads never interleave.
void writeWhole(int descriptor, std::string_view text) {
    // A short write continues with the rest: if 40 of 60 bytes go out, the next pass sends 20.
    while (!text.empty()) {
        ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // Any other failure silently drops the remainder.
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace

bool writesToStandardError() {
    const char* value = std::getenv("KESTROW_LOG_STDERR");
    return isatty(STDERR_FILENO) == 1 || (value != nullptr && std::string_view(value) == "1");
}

void write(std::string_view category, Priority priority, std::string_view levelName, std::string_view message,
           bool toStandardError) {
    // "%s" needs a terminating NUL, which a string_view does not promise, hence the copies.
    const std::string text(message);
    const std::string field(category);
    sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", static_cast<int>(priority), "KESTROW_CATEGORY=%s",
                    field.c_str(), nullptr);
    if (toStandardError) {
        writeWhole(STDERR_FILENO, fmt::format("{} {} {}: {}\n", clockText(), category, levelName, message));
    }
}

}  // namespace kestrow::SystemLog
