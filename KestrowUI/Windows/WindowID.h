#pragma once

#include "KestrowBase/Uuid.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// The identity of one main window: its id and, for a window opened onto a session, that
// session's key text. Two identities are the same window only when both fields are equal.
struct WindowID {
    Uuid id;
    // The raw SessionKey the window was opened onto, if any.
    std::optional<std::string> opening{};

    // The application's first window, which holds the shared tabs in its saved state.
    static WindowID primary();
    bool isPrimary() const { return *this == primary(); }

    bool operator==(const WindowID&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::WindowID> {
    std::size_t operator()(const kestrow::WindowID& window) const noexcept {
        return std::hash<std::string>{}(window.id.text() + "|" + window.opening.value_or(""));
    }
};
