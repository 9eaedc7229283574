#pragma once

#include "KestrowModel/Log.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kestrow {

// So that failed expectations show captured lines readably.
inline void PrintTo(const LogLine& line, std::ostream* out) {
    *out << line.category << " " << toString(line.level) << ": " << line.message;
}

}  // namespace kestrow

namespace kestrow::testing {

// Captures every log line (debug included) while it lives, instead of sending it to the journal.
// Private values render as "<private>" unless the capture is made showing them. Captures nest:
// each one puts back what was there before it. Lines may come from any thread.
class LogCapture {
public:
    explicit LogCapture(bool showingPrivateValues = false);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // The messages alone, in order.
    std::vector<std::string> messages() const;
    void clear();
    // Runs for every line from now on, on the thread that writes it and before the line is kept,
    // so that a test can hold the code under test at the point where it logs. Nothing of the
    // capture is locked meanwhile: lines of other threads go on being captured.
    void onLine(std::function<void(const LogLine&)> hook);

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<LogSink> previousSink_;
    bool previousDebug_;
    bool previousPrivate_;
};

}  // namespace kestrow::testing
