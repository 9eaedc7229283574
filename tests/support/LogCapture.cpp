/*
 * Swaps the global log sink for one that stores lines in memory, and switches debug lines on.
 * Reads, clears and the hook all go through the shared sink, whose mutex guards both the lines and
 * the hook, as writers may be on other threads.
 */
#include "tests/support/LogCapture.h"

#include <mutex>
#include <utility>

namespace kestrow::testing {

class LogCapture::Sink : public LogSink {
public:
    void write(const LogLine& line) override {
        std::function<void(const LogLine&)> hook;
        {
            std::lock_guard lock(mutex_);
            // The hook is copied so that it can run unlocked: it may call lines() or clear()
            // without deadlock, and setHook can replace it while it runs.
            hook = hook_;
        }
        if (hook) hook(line);
        std::lock_guard lock(mutex_);
        lines_.push_back(line);
    }

    void setHook(std::function<void(const LogLine&)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }

    std::vector<LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    std::function<void(const LogLine&)> hook_;
};

// Members are initialised in the order of their declaration, so the sink exists before it is
// installed.
LogCapture::LogCapture(bool showingPrivateValues)
    : sink_(std::make_shared<Sink>()),
      previousSink_(Log::replaceSink(sink_)),
      previousDebug_(Log::setDebugEnabled(true)),
      previousPrivate_(Log::setShowsPrivateValues(showingPrivateValues)) {}

// Puts back the values saved at construction, so nested captures must end in the reverse order of
// their making.
LogCapture::~LogCapture() {
    Log::setShowsPrivateValues(previousPrivate_);
    Log::setDebugEnabled(previousDebug_);
    Log::replaceSink(previousSink_);
}

std::vector<LogLine> LogCapture::lines() const {
    return sink_->lines();
}

std::vector<std::string> LogCapture::messages() const {
    std::vector<std::string> messages;
    for (const LogLine& line : sink_->lines()) {
        messages.push_back(line.message);
    }
    return messages;
}

void LogCapture::clear() {
    sink_->clear();
}

void LogCapture::onLine(std::function<void(const LogLine&)> hook) {
    sink_->setHook(std::move(hook));
}

}  // namespace kestrow::testing
