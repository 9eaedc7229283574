/*
 * Finds the theme a terminal is painted with from the choices made at each level, and codes the
 * application choice as JSON. Choices hold ids alone: theme() looks an id up, and both resolve()
 * overloads go through it, so an id that no longer names a theme falls through to the next level
 * instead of failing. The session overload ends in the ThemeChoice one, which has a built-in theme
 * to fall back on. Folder choices are set and looked up through projectKey(), so both sides spell
 * a folder alike.
 */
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
    // An object with both "system" and "fixed" has two entries and is refused here, rather than
    // the first case tested winning silently.
    if (!json.is_object() || json.size() != 1) {
        throw json::JsonError("a theme choice is an object of one case");
    }
    if (const Json* system = json::strictObject(json, "system")) {
        // Both ids are decoded before the assignment, so a throw on either leaves `choice` as it
        // was.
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

std::vector<TerminalTheme> ThemeLibrary::all() const {
    std::vector<TerminalTheme> every = TerminalTheme::presets();
    every.insert(every.end(), themes.begin(), themes.end());
    return every;
}

std::optional<TerminalTheme> ThemeLibrary::theme(const ThemeID& id) const {
    // Presets are searched first, so a stored theme that carried a preset's id could not hide the
    // preset.
    for (const auto& preset : TerminalTheme::presets()) {
        if (preset.id == id) return preset;
    }
    for (const auto& own : themes) {
        if (own.id == id) return own;
    }
    return std::nullopt;
}

std::optional<ThemeID> ThemeLibrary::explicitTheme(const SessionKey& session) const {
    const auto found = sessionThemes.find(session);
    if (found == sessionThemes.end()) return std::nullopt;
    return found->second;
}

std::optional<ThemeID> ThemeLibrary::explicitTheme(const ProjectKey& project) const {
    const auto found = projectThemes.find(projectKey(project));
    if (found == projectThemes.end()) return std::nullopt;
    return found->second;
}

std::optional<std::pair<UserProjectID, TerminalTheme>> ThemeLibrary::userProjectTheme(
    const std::vector<UserProjectID>& projects) const {
    for (const auto& project : projects) {
        const auto found = userProjectThemes.find(project);
        if (found == userProjectThemes.end()) continue;
        if (auto chosen = theme(found->second)) return std::pair{project, std::move(*chosen)};
    }
    return std::nullopt;
}

void ThemeLibrary::setTheme(const std::optional<ThemeID>& theme, const ProjectKey& project) {
    if (theme) {
        projectThemes.insert_or_assign(projectKey(project), *theme);
    } else {
        // Clearing a choice removes the entry instead of storing an empty id, so explicitTheme()
        // finds nothing and resolve() goes on to the parent folder.
        projectThemes.erase(projectKey(project));
    }
}

void ThemeLibrary::forget(const ThemeID& id) {
    // The application choice is left alone: if it names this theme, resolve() gives the built-in
    // theme of the current appearance from then on.
    std::erase_if(themes, [&](const TerminalTheme& theme) { return theme.id == id; });
    std::erase_if(sessionThemes, [&](const auto& entry) { return entry.second == id; });
    std::erase_if(projectThemes, [&](const auto& entry) { return entry.second == id; });
    std::erase_if(userProjectThemes, [&](const auto& entry) { return entry.second == id; });
}

TerminalTheme ThemeLibrary::resolve(const std::optional<SessionKey>& session, const std::vector<UserProjectID>& userProjects,
                                    const std::optional<ProjectKey>& project,
                                    const std::optional<ProjectKey>& parentProject, bool systemIsDark) const {
    if (session) {
        if (auto id = explicitTheme(*session)) {
            if (auto chosen = theme(*id)) return *chosen;
        }
    }
    if (auto own = userProjectTheme(userProjects)) return own->second;
    // The order of this list is the precedence: the folder's own choice is tried before its
    // parent's.
    for (const auto* folder : {&project, &parentProject}) {
        if (!*folder) continue;
        if (auto id = explicitTheme(**folder)) {
            if (auto chosen = theme(*id)) return *chosen;
        }
    }
    return resolve(appChoice, systemIsDark);
}

TerminalTheme ThemeLibrary::resolve(const ThemeChoice& choice, bool systemIsDark) const {
    // With dark "a" and light "b", systemIsDark false picks "b". A fixed choice ignores the
    // appearance here, but the fallback below still follows it.
    const ThemeID& id = choice.asSystem() ? (systemIsDark ? choice.asSystem()->dark : choice.asSystem()->light)
                                          : choice.asFixed()->theme;
    if (auto chosen = theme(id)) return *chosen;
    return systemIsDark ? TerminalTheme::kestrowDark() : TerminalTheme::kestrowLight();
}

}  // namespace kestrow
