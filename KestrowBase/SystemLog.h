#pragma once

#include <string_view>

// The system's log for this process: the systemd journal, with the line's category as the field
// KESTROW_CATEGORY, and standard error when asked. The model's Log interface writes through it;
// nothing else should.
namespace kestrow::SystemLog {

// Severities in syslog's numbering.
enum class Priority { error = 3, notice = 5, info = 6, debug = 7 };

// Whether lines also go to standard error: when it is a terminal, or with KESTROW_LOG_STDERR=1.
bool writesToStandardError();

// One line to the journal and, when `toStandardError`, one whole write of
// "HH:MM:SS.mmm <category> <level name>: <message>" to standard error. Never fails.
void write(std::string_view category, Priority priority, std::string_view levelName, std::string_view message,
           bool toStandardError);

}  // namespace kestrow::SystemLog
