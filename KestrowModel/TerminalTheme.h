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
    // A new unique id for a theme the user makes: "custom." and a lower-case UUID.
    static ThemeID custom();

    auto operator<=>(const ThemeID&) const = default;
};

// An sRGB colour of 8-bit channels, without alpha.
struct ThemeColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    static const ThemeColor black;
    static const ThemeColor white;

    // "#RRGGBB", upper-case hexadecimal digits.
    std::string hex() const;
    // The WCAG 2 relative luminance: 0 for black, 1 for white.
    double relativeLuminance() const;
    // The WCAG 2 contrast ratio of two colours: 1 for equal ones, 21 for black against white.
    static double contrastRatio(const ThemeColor& first, const ThemeColor& second);
    // This colour moved `fraction` (0 stays, 1 is `target`) of the way to `target`, per channel.
    ThemeColor blended(double fraction, const ThemeColor& target) const;
    // The least blend of this colour toward white (against a dark colour) or black (against a
    // light one) that reaches `ratio` against `other`; the end colour when none does.
    ThemeColor withContrast(double ratio, const ThemeColor& other) const;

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

    static const TerminalTheme& kestrowDark();
    static const TerminalTheme& kestrowLight();
    // The built-in themes, the two above first.
    static const std::vector<TerminalTheme>& presets();

    bool isDark() const { return background.relativeLuminance() < 0.5; }
    // Palette entry `index`, or the text colour for a palette too short to hold it.
    ThemeColor ansiColor(std::size_t index) const { return index < ansi.size() ? ansi[index] : foreground; }
    // The effective selection colour: selectionColor, else the text colour blended toward the
    // background (0.75 on a dark background, 0.8 on a light one).
    ThemeColor selection() const;
    // The colour that marks things in chrome: the palette's blue.
    ThemeColor accent() const { return ansiColor(4); }
    // Faint text: the text colour halfway to the background, kept readable as large text (3:1).
    ThemeColor dimmedForeground() const;
    // Contrast against the background of hints (bright black) and of faint text.
    double hintContrast() const { return ThemeColor::contrastRatio(ansiColor(8), background); }
    double dimmedContrast() const { return ThemeColor::contrastRatio(dimmedForeground(), background); }
    // The theme of a shell beside a session: the same colours on a background moved a little
    // toward the text, so the two terminals are told apart.
    TerminalTheme shellShade() const;
    // Whether both paint a terminal alike: every colour it uses is the same (names and ids aside).
    bool paintsTheSameAs(const TerminalTheme& other) const;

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
