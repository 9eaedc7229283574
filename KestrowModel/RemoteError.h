#pragma once

#include "KestrowBase/Time.h"

#include <exception>
#include <ostream>
#include <string>

namespace kestrow {

// The one error of a request to a machine: it could not be reached, it did not answer in time,
// the connection is not up, it refused, or what it answered could not be read.
//
// what() is description(): "unreachable: <reason>", "timed out: no answer within <n> s",
// "not connected", "refused: <text>", "unreadable: <text>". Errors are equal when their cases and
// payloads are equal.
class RemoteError : public std::exception {
public:
    enum class Kind { unreachable, timedOut, notConnected, refused, unreadable };

    // The reason may be empty.
    static RemoteError unreachable(std::string reason);
    static RemoteError timedOut(Duration after);
    static RemoteError notConnected();
    static RemoteError refused(std::string text);
    static RemoteError unreadable(std::string text);

    // "no answer within ", the duration in whole seconds (halves away from zero), then " s".
    static std::string noAnswer(Duration within);

    Kind kind() const { return kind_; }
    // The reason of unreachable, or the text of refused and unreadable; empty otherwise.
    const std::string& text() const { return text_; }
    // The time-out of timedOut; zero otherwise.
    Duration after() const { return after_; }

    std::string description() const;
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const RemoteError& other) const {
        return kind_ == other.kind_ && text_ == other.text_ && after_ == other.after_;
    }

private:
    RemoteError(Kind kind, std::string text, Duration after);

    Kind kind_;
    std::string text_;
    Duration after_;
    std::string description_;
};

// For test failures and log lines: the description.
inline std::ostream& operator<<(std::ostream& out, const RemoteError& error) {
    return out << error.description();
}

}  // namespace kestrow
