#include "KestrowModel/TerminalTheme.h"

#include "KestrowBase/Json.h"

namespace kestrow {

namespace {

std::uint8_t channel(const nlohmann::json& json, const char* key) {
    const std::int64_t number = json::requiredInt(json, key);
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
        if (!element.is_object()) throw json::JsonError("a colour is no object");
        colors.push_back(element.get<ThemeColor>());
    }
    return colors;
}

}  // namespace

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
    if (theme.cursor) json["cursor"] = *theme.cursor;
    if (theme.selectionColor) json["selectionColor"] = *theme.selectionColor;
}

void from_json(const nlohmann::json& json, TerminalTheme& theme) {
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
