#include "KestrowModel/Log.h"

#include "KestrowBase/SystemLog.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace kestrow {

namespace {

bool environmentFlag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && std::string_view(value) == "1";
}

// Function-local so that lines logged while other files' statics are initialised still work.
std::atomic<bool>& debugFlag() {
    static std::atomic<bool> flag{environmentFlag("KESTROW_LOG_DEBUG")};
    return flag;
}

std::atomic<bool>& privateFlag() {
    static std::atomic<bool> flag{environmentFlag("KESTROW_LOG_PRIVATE")};
    return flag;
}

SystemLog::Priority priorityOf(LogLevel level) {
    switch (level) {
    case LogLevel::error:
        return SystemLog::Priority::error;
    case LogLevel::notice:
        return SystemLog::Priority::notice;
    case LogLevel::info:
        return SystemLog::Priority::info;
    case LogLevel::debug:
        return SystemLog::Priority::debug;
    }
    return SystemLog::Priority::info;
}

// The system's log (Base's SystemLog): the journal, and standard error when asked.
class StandardLogSink : public LogSink {
public:
    StandardLogSink() : toStandardError_(SystemLog::writesToStandardError()) {}

    void write(const LogLine& line) override {
        SystemLog::write(line.category, priorityOf(line.level), toString(line.level), line.message, toStandardError_);
    }

private:
    bool toStandardError_;
};

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink = std::make_shared<StandardLogSink>();
};

// Never destroyed: a worker still ending while the process exits may log a last line, and must
// find the sink whole rather than one the exit handlers have already freed.
SinkSlot& sinkSlot() {
    static SinkSlot* const slot = new SinkSlot;
    return *slot;
}

std::shared_ptr<LogSink> currentSink() {
    SinkSlot& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    return slot.sink;
}

}  // namespace

std::string_view toString(LogLevel level) {
    switch (level) {
    case LogLevel::error:
        return "error";
    case LogLevel::notice:
        return "notice";
    case LogLevel::info:
        return "info";
    case LogLevel::debug:
        return "debug";
    }
    return "info";
}

bool Logger::isEnabled(LogLevel level) const {
    return level != LogLevel::debug || debugFlag().load(std::memory_order_relaxed);
}

void Logger::write(LogLevel level, fmt::string_view format, fmt::format_args args) const {
    LogLine line{std::string(category_), level, {}};
    try {
        line.message = fmt::vformat(format, args);
    } catch (const std::exception& error) {
        line.message = fmt::format("a log line could not be formatted ({})", error.what());
    }
    try {
        currentSink()->write(line);
    } catch (const std::exception&) {
        // A sink that fails loses the line; logging never fails its caller.
    }
}

namespace Log {

std::shared_ptr<LogSink> replaceSink(std::shared_ptr<LogSink> sink) {
    if (!sink) {
        sink = std::make_shared<StandardLogSink>();
    }
    SinkSlot& slot = sinkSlot();
    std::lock_guard lock(slot.mutex);
    std::swap(slot.sink, sink);
    return sink;
}

bool setDebugEnabled(bool enabled) {
    return debugFlag().exchange(enabled);
}

bool showsPrivateValues() {
    return privateFlag().load(std::memory_order_relaxed);
}

bool setShowsPrivateValues(bool shows) {
    return privateFlag().exchange(shows);
}

}  // namespace Log

}  // namespace kestrow
