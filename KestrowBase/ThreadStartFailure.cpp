/*
 * Passes the first thread-start failure in the process to an installed reporter, or to the system
 * log when none is set. An atomic flag picks the failure that is told, and a mutex guards the
 * reporter.
 */
#include "KestrowBase/ThreadStartFailure.h"

#include "KestrowBase/SystemLog.h"

#include <atomic>
#include <mutex>
#include <string>

namespace kestrow {

namespace {

std::mutex failureReporterMutex;
ThreadStartFailureReporter installedFailureReporter;
std::atomic<bool> failureTold{false};

void writeToSystemLog(std::string_view place, std::string_view consequence, const std::system_error& error) {
    const std::string line = "a thread could not be started for " + std::string(place) + " (" + error.what() + "); " +
                             std::string(consequence);
    SystemLog::write("process", SystemLog::Priority::error, "error", line, SystemLog::writesToStandardError());
}

}  // namespace

void setThreadStartFailureReporter(ThreadStartFailureReporter reporter) {
    std::lock_guard lock(failureReporterMutex);
    installedFailureReporter = std::move(reporter);
}

void noteThreadStartFailure(std::string_view place, std::string_view consequence, const std::system_error& error) noexcept {
    // exchange returns the old value, so when several threads fail at once just one sees false and
    // goes on. The flag stays set even if the report then throws.
    if (failureTold.exchange(true)) return;
    try {
        ThreadStartFailureReporter reporter;
        {
            std::lock_guard lock(failureReporterMutex);
            // Copied so that the call runs without the lock; a reporter that installs another one
            // would otherwise deadlock.
            reporter = installedFailureReporter;
        }
        if (reporter) {
            reporter(place, consequence, error);
        } else {
            writeToSystemLog(place, consequence, error);
        }
    } catch (...) {
        // Out of threads is often out of memory too: the report is not worth an abort.
    }
}

}  // namespace kestrow
