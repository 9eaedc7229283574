#include "KestrowModel/Log.h"

#include <systemd/sd-journal.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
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

int journalPriority(LogLevel level) {
    switch (level) {
    case LogLevel::error:
        return LOG_ERR;
    case LogLevel::notice:
        return LOG_NOTICE;
    case LogLevel::info:
        return LOG_INFO;
    case LogLevel::debug:
        return LOG_DEBUG;
    }
    return LOG_INFO;
}

std::string clockText() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, milliseconds);
}

// One write per line, so lines of different threads never interleave.
void writeWhole(int descriptor, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

class StandardLogSink : public LogSink {
public:
    StandardLogSink() : toStandardError_(isatty(STDERR_FILENO) == 1 || environmentFlag("KESTROW_LOG_STDERR")) {}

    void write(const LogLine& line) override {
        sd_journal_send("MESSAGE=%s", line.message.c_str(), "PRIORITY=%d", journalPriority(line.level),
                        "KESTROW_CATEGORY=%s", line.category.c_str(), nullptr);
        if (toStandardError_) {
            writeWhole(STDERR_FILENO, fmt::format("{} {} {}: {}\n", clockText(), line.category,
                                                  toString(line.level), line.message));
        }
    }

private:
    bool toStandardError_;
};

struct SinkSlot {
    std::mutex mutex;
    std::shared_ptr<LogSink> sink = std::make_shared<StandardLogSink>();
};

SinkSlot& sinkSlot() {
    static SinkSlot slot;
    return slot;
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
