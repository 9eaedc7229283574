#pragma once

#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowModel/UserProject.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace kestrow {

// The application's theme: one theme for each system appearance, or one theme always.
// JSON: {"system":{"dark":ID,"light":ID}} or {"fixed":{"_0":ID}}.
class ThemeChoice {
public:
    struct System {
        ThemeID dark;
        ThemeID light;
        friend bool operator==(const System&, const System&) = default;
    };
    struct Fixed {
        ThemeID theme;
        friend bool operator==(const Fixed&, const Fixed&) = default;
    };

    ThemeChoice() : ThemeChoice(systemDefault()) {}
    static ThemeChoice system(ThemeID dark, ThemeID light) { return ThemeChoice(System{std::move(dark), std::move(light)}); }
    static ThemeChoice fixed(ThemeID theme) { return ThemeChoice(Fixed{std::move(theme)}); }
    // The choice in force while none is stored: the built-in dark and light themes by appearance.
    static ThemeChoice systemDefault();

    const System* asSystem() const { return std::get_if<System>(&value_); }
    const Fixed* asFixed() const { return std::get_if<Fixed>(&value_); }

    friend bool operator==(const ThemeChoice&, const ThemeChoice&) = default;

private:
    explicit ThemeChoice(std::variant<System, Fixed> value) : value_(std::move(value)) {}
    std::variant<System, Fixed> value_;
};

// Decoding throws json::JsonError for anything that is not the form above.
void to_json(nlohmann::json& json, const ThemeChoice& choice);
void from_json(const nlohmann::json& json, ThemeChoice& choice);

// The user's themes and every choice that attaches one to a session, a project folder, a user
// project or the whole application, as the store reads them in one piece.
struct ThemeLibrary {
    std::vector<TerminalTheme> themes{};  // the user's stored themes, oldest first; never a built-in one
    ThemeChoice appChoice = ThemeChoice::systemDefault();
    std::unordered_map<SessionKey, ThemeID> sessionThemes{};
    std::unordered_map<std::string, ThemeID> projectThemes{};  // keyed by projectKey()
    std::unordered_map<UserProjectID, ThemeID> userProjectThemes{};

    // The text that keys a folder's choice: the raw value of the folder's canonical key, so a
    // folder written two ways has one choice. ProjectKey::fromRawValue reads it back.
    static std::string projectKey(const ProjectKey& key);

    // Every theme that can be chosen: the built-in presets, then the user's themes.
    std::vector<TerminalTheme> all() const;
    std::optional<TerminalTheme> theme(const ThemeID& id) const;
    std::optional<ThemeID> explicitTheme(const SessionKey& session) const;
    std::optional<ThemeID> explicitTheme(const ProjectKey& project) const;
    // The first of the user projects whose choice names a theme that exists, with that theme.
    std::optional<std::pair<UserProjectID, TerminalTheme>> userProjectTheme(const std::vector<UserProjectID>& projects) const;
    void setTheme(const std::optional<ThemeID>& theme, const ProjectKey& project);
    // Removes the user theme and every session, folder and user-project choice that names it.
    void forget(const ThemeID& theme);

    // The theme that applies: the session's own; else that of its first user project that has
    // one; else its folder's, else the folder's worktree parent's; else the application choice.
    // A choice naming a theme that no longer exists counts as no choice.
    TerminalTheme resolve(const std::optional<SessionKey>& session, const std::vector<UserProjectID>& userProjects,
                          const std::optional<ProjectKey>& project, const std::optional<ProjectKey>& parentProject,
                          bool systemIsDark) const;
    // The theme of a choice in the given appearance; an id that names no theme gives the
    // built-in theme of that appearance.
    TerminalTheme resolve(const ThemeChoice& choice, bool systemIsDark) const;

    friend bool operator==(const ThemeLibrary&, const ThemeLibrary&) = default;
};

}  // namespace kestrow
