/*
 * Does the colour arithmetic of terminal themes, holds the built-in presets and converts themes to
 * and from JSON. Contrast rests on relative luminance, and blending supplies the shades in
 * between; together they let a colour be moved just far enough to stand out from another.
 * Selection, dimmed text and the shell shade are derived from a theme's own colours this way
 * instead of being stored. Decoding checks channel ranges and element types as it goes.
 */
#include "KestrowModel/TerminalTheme.h"

#include "KestrowBase/Json.h"
#include "KestrowBase/Uuid.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace kestrow {

namespace {

std::uint8_t channel(const nlohmann::json& json, const char* key) {
    const std::int64_t number = json::requiredInt(json, key);
    // Checked at full width before narrowing, because the cast alone would turn 256 into 0.
    if (number < 0 || number > 255) throw json::JsonError("a colour channel is out of range");
    return static_cast<std::uint8_t>(number);
}

ThemeColor requiredColor(const nlohmann::json& json, const char* key) {
    return json::requiredObject(json, key).get<ThemeColor>();
}

std::optional<ThemeColor> optionalColor(const nlohmann::json& json, const char* key) {
    const Json* found = json::strictObject(json, key);
    if (!found) return std::nullopt;
    return found->get<ThemeColor>();
}

std::vector<ThemeColor> requiredColors(const nlohmann::json& json, const char* key) {
    std::vector<ThemeColor> colors;
    for (const Json& element : json::requiredArray(json, key)) {
        // Rejects a wrong element here, before from_json looks for channels inside it.
        if (!element.is_object()) throw json::JsonError("a colour is no object");
        colors.push_back(element.get<ThemeColor>());
    }
    return colors;
}

// Undoes the sRGB transfer curve, since luminance has to be summed in linear light. Very dark
// values use the straight segment, the rest the power curve: 255 gives 1, while 128 gives only
// about 0.216.
double linearChannel(std::uint8_t channel) {
    const double value = channel / 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

std::uint8_t blendedChannel(std::uint8_t from, std::uint8_t to, double fraction) {
    const double value = from + (static_cast<double>(to) - from) * fraction;
    // Rounds to the nearest value instead of truncating: halfway from 0 to 255 is 127.5, which
    // becomes 128.
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0, 255.0));
}

constexpr ThemeColor rgb(std::uint32_t value) {
    // Each cast keeps the low eight bits, so 0x1B1E24 splits into 0x1B, 0x1E and 0x24.
    return ThemeColor{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
                      static_cast<std::uint8_t>(value)};
}

TerminalTheme preset(std::string id, std::string name, std::uint32_t background, std::uint32_t foreground,
                     std::initializer_list<std::uint32_t> palette) {
    TerminalTheme theme;
    theme.id = ThemeID{std::move(id)};
    theme.name = std::move(name);
    theme.background = rgb(background);
    theme.foreground = rgb(foreground);
    for (auto value : palette) theme.ansi.push_back(rgb(value));
    return theme;
}

}  // namespace

ThemeID ThemeID::custom() {
    // A random UUID keeps new ids apart without looking at existing themes, and the prefix
    // separates them from the presets' "builtin." ids.
    return ThemeID{"custom." + Uuid::random().lowercaseText()};
}

const ThemeColor ThemeColor::black{0, 0, 0};
const ThemeColor ThemeColor::white{255, 255, 255};

std::string ThemeColor::hex() const {
    return fmt::format("#{:02X}{:02X}{:02X}", red, green, blue);
}

double ThemeColor::relativeLuminance() const {
    // The weights add up to 1, so black gives 0 and white gives 1.
    return 0.2126 * linearChannel(red) + 0.7152 * linearChannel(green) + 0.0722 * linearChannel(blue);
}

double ThemeColor::contrastRatio(const ThemeColor& first, const ThemeColor& second) {
    const double a = first.relativeLuminance();
    const double b = second.relativeLuminance();
    // The lighter colour goes on top, so argument order does not matter. The 0.05 keeps the
    // divisor above zero and bounds the result: white against black is 1.05 / 0.05 = 21, equal
    // colours give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

ThemeColor ThemeColor::blended(double fraction, const ThemeColor& target) const {
    const double f = std::clamp(fraction, 0.0, 1.0);
    return ThemeColor{blendedChannel(red, target.red, f), blendedChannel(green, target.green, f),
                      blendedChannel(blue, target.blue, f)};
}

// Returns the colour unchanged when it already meets the ratio; otherwise moves it toward white or
// black, chosen by the luminance of `other`, about as little as needed. Halving the range 24 times
// narrows the fraction to about 0.00000006. `high` starts at the full blend and afterwards takes
// only fractions that passed, so the result meets the ratio whenever the end colour does. If the
// end colour falls short, the result is that end colour.
ThemeColor ThemeColor::withContrast(double ratio, const ThemeColor& other) const {
    if (contrastRatio(*this, other) >= ratio) return *this;
    const ThemeColor& end = other.relativeLuminance() < 0.5 ? white : black;
    double low = 0;
    double high = 1;
    for (int step = 0; step < 24; ++step) {
        const double middle = (low + high) / 2;
        if (contrastRatio(blended(middle, end), other) >= ratio) {
            high = middle;
        } else {
            low = middle;
        }
    }
    return blended(high, end);
}

const TerminalTheme& TerminalTheme::kestrowDark() {
    return presets()[0];
}

const TerminalTheme& TerminalTheme::kestrowLight() {
    return presets()[1];
}

// Built once, on first use, and kept for the rest of the program, so references into it stay
// valid. kestrowDark and kestrowLight pick the first two entries by position, so further presets
// belong after them.
const std::vector<TerminalTheme>& TerminalTheme::presets() {
    static const std::vector<TerminalTheme> themes{
        preset("builtin.kestrow-dark", "Moorwick Dark", 0x1B1E24, 0xD9DEE7,
               {0x2B2F38, 0xE26D73, 0x93C47D, 0xE3BF7A, 0x5FA8E8, 0xC47FD5, 0x58B5BF, 0xC9CDD4, 0x626A78, 0xF2838A,
                0xA8D692, 0xF0D08E, 0x7ABCF5, 0xD595E3, 0x6FC9D2, 0xF4F6F9}),
        preset("builtin.kestrow-light", "Moorwick Light", 0xFAFAF7, 0x2B2F36,
               {0x2B2F36, 0xBF3A2E, 0x2F7D34, 0x976800, 0x2160BD, 0x8C42A5, 0x00828D, 0xCDD1D6, 0x6B7280, 0xDD4C3E,
                0x3B9941, 0xB48000, 0x3578D9, 0xA456C0, 0x0095A3, 0xFFFFFF}),
        preset("builtin.moor", "Moor", 0x1F2521, 0xD5DCCF,
               {0x2C332E, 0xD27A6B, 0x9DBB7A, 0xD8B56E, 0x7A9FC2, 0xB48AB8, 0x79B3A6, 0xC3C9BE, 0x66705F, 0xE48D7E,
                0xB1CF8D, 0xE8C67F, 0x8EB3D6, 0xC79DCB, 0x8CC6B9, 0xEEF2EA}),
        preset("builtin.paper", "Paper", 0xF4EFE3, 0x3A342C,
               {0x3A342C, 0xA8382D, 0x4E7A2A, 0x8A6400, 0x2F5F9E, 0x84468F, 0x2B7C78, 0xD6CFC0, 0x756B5D, 0xC44A3D,
                0x5F9132, 0xA37A00, 0x3C74BA, 0x9B58A7, 0x33928D, 0xFFFDF7}),
    };
    return themes;
}

ThemeColor TerminalTheme::selection() const {
    if (selectionColor) return *selectionColor;
    // Without a chosen colour, the foreground moves most of the way to the background. For the
    // first preset, red goes from 217 toward 27 by 0.75, giving 74.5, rounded to 75.
    return foreground.blended(isDark() ? 0.75 : 0.8, background);
}

ThemeColor TerminalTheme::dimmedForeground() const {
    // Half strength can become too faint when the theme's own contrast is low, so the result is
    // then raised toward 3:1 against the background.
    return foreground.blended(0.5, background).withContrast(3.0, background);
}

TerminalTheme TerminalTheme::shellShade() const {
    TerminalTheme shaded = *this;
    // Moving toward the foreground lightens a dark background and darkens a light one. A selection
    // that is not set explicitly follows, since it is computed from the shaded background.
    shaded.background = background.blended(0.06, foreground);
    return shaded;
}

bool TerminalTheme::paintsTheSameAs(const TerminalTheme& other) const {
    // Leaves out id and name, and compares cursor and selection after their fallbacks. A theme
    // with no cursor colour thus equals one whose cursor is set to that same foreground.
    return background == other.background && foreground == other.foreground &&
           cursor.value_or(foreground) == other.cursor.value_or(other.foreground) && selection() == other.selection() &&
           ansi == other.ansi;
}

void to_json(nlohmann::json& json, const ThemeID& id) {
    json = id.rawValue;
}

void from_json(const nlohmann::json& json, ThemeID& id) {
    if (!json.is_string()) throw json::JsonError("a theme id is no text");
    id.rawValue = json.get<std::string>();
}

void to_json(nlohmann::json& json, const ThemeColor& color) {
    json = nlohmann::json{{"red", color.red}, {"green", color.green}, {"blue", color.blue}};
}

void from_json(const nlohmann::json& json, ThemeColor& color) {
    color = ThemeColor{channel(json, "red"), channel(json, "green"), channel(json, "blue")};
}

void to_json(nlohmann::json& json, const TerminalTheme& theme) {
    json = nlohmann::json{{"id", theme.id},
                          {"name", theme.name},
                          {"background", theme.background},
                          {"foreground", theme.foreground},
                          {"ansi", theme.ansi}};
    // Unset colours are left out, so a stored theme does not freeze the fallback colour of the
    // moment.
    if (theme.cursor) json["cursor"] = *theme.cursor;
    if (theme.selectionColor) json["selectionColor"] = *theme.selectionColor;
}

void from_json(const nlohmann::json& json, TerminalTheme& theme) {
    // Decoded into a local first, so `theme` keeps its old value when a later field throws.
    TerminalTheme decoded;
    decoded.id = ThemeID{json::requiredString(json, "id")};
    decoded.name = json::requiredString(json, "name");
    decoded.background = requiredColor(json, "background");
    decoded.foreground = requiredColor(json, "foreground");
    decoded.cursor = optionalColor(json, "cursor");
    decoded.selectionColor = optionalColor(json, "selectionColor");
    decoded.ansi = requiredColors(json, "ansi");
    theme = std::move(decoded);
}

}  // namespace kestrow
