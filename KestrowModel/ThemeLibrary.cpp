#include "KestrowModel/ThemeLibrary.h"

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
        throw nlohmann::json::type_error::create(302, "a theme choice is an object of one case", &json);
    }
    if (const auto system = json.find("system"); system != json.end()) {
        choice = ThemeChoice::system(system->at("dark").get<ThemeID>(), system->at("light").get<ThemeID>());
        return;
    }
    choice = ThemeChoice::fixed(json.at("fixed").at("_0").get<ThemeID>());
}

std::string ThemeLibrary::projectKey(const ProjectKey& key) {
    if (key.machine()) return ProjectKey(key.machine(), ProjectKey::canonicalOnAnotherMachine(key.path())).rawValue();
    return ProjectKey(std::nullopt, ProjectKey::canonical(key.path())).rawValue();
}

}  // namespace kestrow
