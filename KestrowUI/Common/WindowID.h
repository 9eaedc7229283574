#pragma once

#include "KestrowBase/Uuid.h"
#include "KestrowModel/SessionKey.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace kestrow {

// The identity of one main window: its id and, for a window opened onto a session, that
// session's key text. Two identities are the same window only when both fields are equal.
//
// Text form: a JSON object {"id": upper-case UUID text, "opening": key text}, "opening" left out
// when absent (never null). A missing or null "id" reads as a fresh random id, a missing or null
// "opening" as none; an "id" that is no UUID text, or a value of another type, fails the read.
struct WindowID {
    Uuid id;
    // The raw SessionKey the window was opened onto, if any.
    std::optional<std::string> opening{};

    // The application's first window, which holds the shared tabs in its saved state.
    static WindowID primary();
    // A new window onto a session: a fresh random id.
    static WindowID openingOnto(const SessionKey& key);
    bool isPrimary() const { return *this == primary(); }
    // The session the window was opened onto; none when absent or not a key.
    std::optional<SessionKey> openingKey() const;

    nlohmann::json toJson() const;
    // None when the value does not read (see above).
    static std::optional<WindowID> fromJson(const nlohmann::json& json);

    bool operator==(const WindowID&) const = default;
};

}  // namespace kestrow

template <>
struct std::hash<kestrow::WindowID> {
    std::size_t operator()(const kestrow::WindowID& window) const noexcept {
        std::size_t seed = std::hash<std::string>{}(window.id.text());
        seed = seed * 31 + (window.opening ? 1 : 0);
        return seed * 31 + std::hash<std::string>{}(window.opening.value_or(""));
    }
};
