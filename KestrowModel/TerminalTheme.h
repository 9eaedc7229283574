#pragma once

#include <nlohmann/json_fwd.hpp>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// The identity of a terminal theme. Ids of the built-in themes begin with "builtin." and no
// other id does; built-in themes are never stored, edited or deleted. Coded in JSON as its text.
struct ThemeID {
    static constexpr std::string_view builtInPrefix = "builtin.";

    std::string rawValue{};

    bool isBuiltIn() const { return std::string_view(rawValue).starts_with(builtInPrefix); }

    auto operator<=>(const ThemeID&) const = default;
};

// An sRGB colour of 8-bit channels, without alpha.
struct ThemeColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    friend bool operator==(const ThemeColor&, const ThemeColor&) = default;
};

// The colours a terminal is painted with. Its JSON form is what the store keeps: an object of
// "id", "name", "background", "foreground", "cursor" and "selectionColor" (both left out when
// unset) and "ansi"; a colour is an object of "red", "green" and "blue".
struct TerminalTheme {
    ThemeID id{};
    std::string name{};
    ThemeColor background{};
    ThemeColor foreground{};                    // the text colour
    std::optional<ThemeColor> cursor{};          // unset: the text colour
    std::optional<ThemeColor> selectionColor{};
    std::vector<ThemeColor> ansi{};  // 16 entries: black, red, green, yellow, blue, magenta, cyan, white, then bright

    friend bool operator==(const TerminalTheme&, const TerminalTheme&) = default;
};

// Decoding throws json::JsonError for anything that is not the form above.
void to_json(nlohmann::json& json, const ThemeID& id);
void from_json(const nlohmann::json& json, ThemeID& id);
void to_json(nlohmann::json& json, const ThemeColor& color);
void from_json(const nlohmann::json& json, ThemeColor& color);
void to_json(nlohmann::json& json, const TerminalTheme& theme);
void from_json(const nlohmann::json& json, TerminalTheme& theme);

}  // namespace kestrow

template <>
struct std::hash<kestrow::ThemeID> {
    std::size_t operator()(const kestrow::ThemeID& id) const noexcept { return std::hash<std::string>{}(id.rawValue); }
};
