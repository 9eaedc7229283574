#pragma once

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kestrow {

// error: something failed that someone should know about; notice: a normal but significant
// event; info: helpful detail; debug: detail for developers, off unless KESTROW_LOG_DEBUG=1 or a
// capture asks for it.
enum class LogLevel { error, notice, info, debug };

std::string_view toString(LogLevel level);

// One rendered line, as sinks receive it.
struct LogLine {
    std::string category = {};
    LogLevel level = LogLevel::info;
    std::string message = {};

    bool operator==(const LogLine&) const = default;
};

// Where lines go. write() may be called from any thread at any time.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogLine& line) = 0;
};

// A personal value (a path, an error description, a name): rendered as "<private>" unless
// KESTROW_LOG_PRIVATE=1. Identifiers, counts, process ids and durations are public and need no
// wrapper. Only for use inside a log call: it refers to the value, it does not copy it. Any value
// fmt can format will do, and a std::filesystem::path shows as its plain text.
template <class T>
struct Private {
    const T& value;
};
template <class T>
Private(const T&) -> Private<T>;

// A named logger. Messages are fmt format strings checked at compile time; nothing is formatted
// when the level is off. Safe from any thread.
class Logger {
public:
    explicit constexpr Logger(std::string_view category) : category_(category) {}

    std::string_view category() const { return category_; }
    bool isEnabled(LogLevel level) const;

    template <class... Args>
    void error(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::error, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void notice(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::notice, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::info, format, std::forward<Args>(args)...);
    }
    template <class... Args>
    void debug(fmt::format_string<Args...> format, Args&&... args) const {
        log(LogLevel::debug, format, std::forward<Args>(args)...);
    }

private:
    template <class... Args>
    void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const {
        if (isEnabled(level)) {
            write(level, format, fmt::make_format_args(args...));
        }
    }
    void write(LogLevel level, fmt::string_view format, fmt::format_args args) const;

    std::string_view category_;
};

namespace Log {

inline constexpr Logger ui{"ui"};
inline constexpr Logger process{"process"};
inline constexpr Logger remote{"remote"};
inline constexpr Logger files{"files"};
inline constexpr Logger indexer{"indexer"};
inline constexpr Logger git{"git"};
inline constexpr Logger providers{"providers"};
inline constexpr Logger store{"store"};

// The standard sink sends every line to the systemd journal (PRIORITY and KESTROW_CATEGORY
// fields) and, when standard error is a terminal or KESTROW_LOG_STDERR=1, to standard error.
// replaceSink installs another one (null puts a fresh standard sink back) and returns the
// previous one. Tests use tests/support/LogCapture.h rather than calling these.
std::shared_ptr<LogSink> replaceSink(std::shared_ptr<LogSink> sink);
// Each setter returns the previous setting.
bool setDebugEnabled(bool enabled);
bool showsPrivateValues();
bool setShowsPrivateValues(bool shows);

}  // namespace Log

}  // namespace kestrow

template <class T>
struct fmt::formatter<kestrow::Private<T>> : fmt::formatter<fmt::string_view> {
    template <class FormatContext>
    auto format(const kestrow::Private<T>& hidden, FormatContext& context) const {
        if (!kestrow::Log::showsPrivateValues()) {
            return fmt::formatter<fmt::string_view>::format("<private>", context);
        }
        std::string shown;
        if constexpr (std::is_same_v<T, std::filesystem::path>) {
            shown = hidden.value.string();  // plain, where fmt would quote and escape it
        } else {
            shown = fmt::format("{}", hidden.value);
        }
        return fmt::formatter<fmt::string_view>::format(shown, context);
    }
};
