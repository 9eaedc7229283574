#include "KestrowModel/TerminalTheme.h"

#include <nlohmann/json.hpp>

namespace kestrow {

namespace {

std::uint8_t channel(const nlohmann::json& json, const char* key) {
    const auto& value = json.at(key);
    if (!value.is_number_integer()) throw nlohmann::json::type_error::create(302, "a colour channel is no integer", &value);
    const auto number = value.get<std::int64_t>();
    if (number < 0 || number > 255) throw nlohmann::json::out_of_range::create(406, "a colour channel is out of range", &value);
    return static_cast<std::uint8_t>(number);
}

std::optional<ThemeColor> optionalColor(const nlohmann::json& json, const char* key) {
    const auto found = json.find(key);
    if (found == json.end() || found->is_null()) return std::nullopt;
    return found->get<ThemeColor>();
}

}  // namespace

void to_json(nlohmann::json& json, const ThemeID& id) {
    json = id.rawValue;
}

void from_json(const nlohmann::json& json, ThemeID& id) {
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
    decoded.id = json.at("id").get<ThemeID>();
    decoded.name = json.at("name").get<std::string>();
    decoded.background = json.at("background").get<ThemeColor>();
    decoded.foreground = json.at("foreground").get<ThemeColor>();
    decoded.cursor = optionalColor(json, "cursor");
    decoded.selectionColor = optionalColor(json, "selectionColor");
    decoded.ansi = json.at("ansi").get<std::vector<ThemeColor>>();
    theme = std::move(decoded);
}

}  // namespace kestrow
