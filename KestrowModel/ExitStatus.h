#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// How an execution ended: with an exit code, by a signal (in this computer's numbering), seen
// ending without either being known, lost with the connection to its machine, or gone with the
// tmux server that held it (the server itself ended).
class ExitStatus {
public:
    enum class Form { exited, signalled, unknown, connectionLost, serverEnded };

    static ExitStatus exited(std::int32_t code) { return ExitStatus(Form::exited, code); }
    static ExitStatus signalled(std::int32_t signal) { return ExitStatus(Form::signalled, signal); }
    static ExitStatus unknown() { return ExitStatus(Form::unknown, 0); }
    static ExitStatus connectionLost() { return ExitStatus(Form::connectionLost, 0); }
    static ExitStatus serverEnded() { return ExitStatus(Form::serverEnded, 0); }

    Form form() const { return form_; }
    // The exit code of the exited form, else none.
    std::optional<std::int32_t> code() const;
    // The signal number of the signalled form, else none.
    std::optional<std::int32_t> signal() const;

    // For log lines: "exit code 3", "signal 9 (SIGKILL)", "ended, details unknown",
    // "connection lost", "the tmux server ended".
    std::string description() const;

    bool operator==(const ExitStatus&) const = default;

private:
    ExitStatus(Form form, std::int32_t value) : form_(form), value_(value) {}

    Form form_;
    std::int32_t value_;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::ExitStatus> {
    std::size_t operator()(const kestrow::ExitStatus& status) const noexcept;
};
