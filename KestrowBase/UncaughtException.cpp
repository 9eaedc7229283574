/*
 * Sends an escaped exception to the installed reporter, or writes one line to standard error when
 * there is none; a mutex lets the reporter be replaced while other threads report.
 */
#include "KestrowBase/UncaughtException.h"

#include "KestrowBase/ExceptionDescription.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace kestrow {

namespace {

std::mutex reporterMutex;
UncaughtExceptionReporter installedReporter;

void writeToStandardError(std::string_view source, std::exception_ptr error) {
    std::string line = "uncaught exception in " + std::string(source) + ": " + descriptionOf(error) + "\n";
    std::fputs(line.c_str(), stderr);
}

}  // namespace

void setUncaughtExceptionReporter(UncaughtExceptionReporter reporter) {
    std::lock_guard lock(reporterMutex);
    installedReporter = std::move(reporter);
}

void reportUncaughtException(std::string_view source, std::exception_ptr error) noexcept {
    // A null exception_ptr holds nothing to describe, so it is dropped.
    if (!error) {
        return;
    }
    UncaughtExceptionReporter reporter;
    {
        std::lock_guard lock(reporterMutex);
        // The call below uses this copy after the lock is released, so a slow reporter does not
        // hold up other threads reporting.
        reporter = installedReporter;
    }
    try {
        if (reporter) {
            reporter(source, error);
        } else {
            writeToStandardError(source, error);
        }
    } catch (...) {
        // A reporter that fails has nowhere left to report to.
    }
}

}  // namespace kestrow
