#include "KestrowModel/ThemeLibrary.h"

#include "KestrowBase/Json.h"

#include <nlohmann/json.hpp>

namespace kestrow {

ThemeChoice ThemeChoice::systemDefault() {
    return system(ThemeID{"builtin.kestrow-dark"}, ThemeID{"builtin.kestrow-light"});
}

void to_json(nlohmann::json& json, const ThemeChoice& choice) {
    if (const auto* system = choice.asSystem()) {
        json = nlohmann::json{{"system", {{"dark", system->dark}, {"light", system->light}}}};
    } else {
        json = nlohmann::json{{"fixed", {{"_0", choice.asFixed()->theme}}}};
    }
}

void from_json(const nlohmann::json& json, ThemeChoice& choice) {
    if (!json.is_object() || json.size() != 1) {
        throw json::JsonError("a theme choice is an object of one case");
    }
    if (const Json* system = json::strictObject(json, "system")) {
        choice = ThemeChoice::system(ThemeID{json::requiredString(*system, "dark")},
                                     ThemeID{json::requiredString(*system, "light")});
        return;
    }
    choice = ThemeChoice::fixed(ThemeID{json::requiredString(json::requiredObject(json, "fixed"), "_0")});
}

std::string ThemeLibrary::projectKey(const ProjectKey& key) {
    if (key.machine()) return ProjectKey(key.machine(), ProjectKey::canonicalOnAnotherMachine(key.path())).rawValue();
    return ProjectKey(std::nullopt, ProjectKey::canonical(key.path())).rawValue();
}

}  // namespace kestrow
