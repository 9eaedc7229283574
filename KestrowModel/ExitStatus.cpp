/*
 * Reads and words the way an execution ended. One number serves as exit code or signal depending
 * on the form, so code() and signal() check the form before giving it out, and at most one of them
 * has a value.
 */
#include "KestrowModel/ExitStatus.h"

#include "KestrowBase/Hash.h"

#include <fmt/format.h>

#include <csignal>
#include <cstring>

namespace kestrow {

namespace {

// The abbreviation the kernel uses for the signal ("KILL" for 9), none for a number it does not know.
std::optional<std::string> signalName(std::int32_t signal) {
    // sigabbrev_np gives the name without its "SIG" and null for an unknown number, so 15 becomes
    // "SIGTERM".
    const char* abbreviation = sigabbrev_np(signal);
    if (abbreviation == nullptr) {
        return std::nullopt;
    }
    return std::string("SIG") + abbreviation;
}

}  // namespace

std::optional<std::int32_t> ExitStatus::code() const {
    return form_ == Form::exited ? std::optional(value_) : std::nullopt;
}

std::optional<std::int32_t> ExitStatus::signal() const {
    return form_ == Form::signalled ? std::optional(value_) : std::nullopt;
}

std::string ExitStatus::description() const {
    switch (form_) {
    case Form::exited:
        return fmt::format("exit code {}", value_);
    case Form::signalled:
        if (auto name = signalName(value_)) {
            return fmt::format("signal {} ({})", value_, *name);
        }
        return fmt::format("signal {}", value_);
    case Form::unknown:
        return "ended, details unknown";
    case Form::connectionLost:
        return "connection lost";
    case Form::serverEnded:
        return "the tmux server ended";
    }
    // Reached only if the form holds a value outside the enumeration.
    return "ended, details unknown";
}

}  // namespace kestrow

std::size_t std::hash<kestrow::ExitStatus>::operator()(const kestrow::ExitStatus& status) const noexcept {
    // The form goes in first because exit code 9 and signal 9 share the value 9 but are not equal.
    std::size_t seed = static_cast<std::size_t>(status.form());
    std::int32_t value = status.code().value_or(status.signal().value_or(0));
    return kestrow::detail::combineHash(seed, std::hash<std::int32_t>{}(value));
}
