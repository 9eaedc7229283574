#pragma once

#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/ThemeLibrary.h"
#include "KestrowUI/Base/MenuItems.h"

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace kestrow {

class ThemeModel;

// The "Theme" submenu of a session, a project folder or a user project: its own theme, or the
// one it inherits, and a way to the Themes settings. Built afresh from the model whenever it is
// shown, so the check mark and the inherited title are always current.
class ThemeMenu {
public:
    struct Session {
        SessionSummary summary;
    };
    struct Project {
        ProjectKey key;
        std::string name;
    };
    struct UserProject {
        UserProjectID id;
        std::string name;
    };
    using Scope = std::variant<Session, Project, UserProject>;

    // What the menu needs of the window's model.
    struct Hooks {
        // Sets a session's theme (and that of the key it runs under, when it differs).
        std::function<void(const std::optional<ThemeID>&, const SessionSummary&)> setSessionTheme;
        // A user project's name, when it is loaded.
        std::function<std::optional<std::string>(const UserProjectID&)> userProjectName;
        std::function<void()> openSettings;
    };

    ThemeMenu(ThemeModel* themes, Scope scope, Hooks hooks);

    // The submenu as one item, or nothing when there is no theme model.
    std::optional<MenuItem> item() const;

    std::optional<ThemeID> explicitTheme() const;
    void set(const std::optional<ThemeID>& theme) const;
    std::string inheritedTitle() const;

private:
    ThemeModel* themes_;
    Scope scope_;
    Hooks hooks_;
};

}  // namespace kestrow
