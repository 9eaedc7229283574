#pragma once

#include <exception>
#include <functional>
#include <string_view>

namespace kestrow {

// Where an exception goes that escaped a task body nobody asked for the result of, or a queued
// closure. Base sits below the logging library, so it only writes to standard error by default;
// the application installs a reporter that sends these to its log.
using UncaughtExceptionReporter = std::function<void(std::string_view source, std::exception_ptr error)>;

// Installs the reporter for the whole process; an empty function restores the default.
void setUncaughtExceptionReporter(UncaughtExceptionReporter reporter);

// Hands the exception to the installed reporter. Never throws.
void reportUncaughtException(std::string_view source, std::exception_ptr error) noexcept;

}  // namespace kestrow
