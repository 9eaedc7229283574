/*
 * Builds the theme submenu for one scope and carries out its choices. item() reads the explicit
 * theme to place the check mark, and each theme entry's action calls set() on its own copy of the
 * menu. Session changes go through a hook, while project and user project changes go straight to
 * the theme model.
 */
#include "KestrowUI/Themes/ThemeMenu.h"

#include "KestrowUI/Themes/ThemeModel.h"

namespace kestrow {

ThemeMenu::ThemeMenu(ThemeModel* themes, Scope scope, Hooks hooks)
    : themes_(themes), scope_(std::move(scope)), hooks_(std::move(hooks)) {}

// Gives only the theme set on the scope itself; an empty result means the scope inherits, which
// checks the first entry of the menu.
std::optional<ThemeID> ThemeMenu::explicitTheme() const {
    if (!themes_) return std::nullopt;
    const ThemeLibrary& library = themes_->library();
    if (const auto* session = std::get_if<Session>(&scope_)) return library.explicitTheme(session->summary.key);
    if (const auto* project = std::get_if<Project>(&scope_)) return library.explicitTheme(project->key);
    // The other two alternatives have returned by now, so this get cannot throw unless the variant
    // is valueless.
    const auto& userProject = std::get<UserProject>(scope_);
    const auto found = library.userProjectThemes.find(userProject.id);
    if (found == library.userProjectThemes.end()) return std::nullopt;
    return found->second;
}

void ThemeMenu::set(const std::optional<ThemeID>& theme) const {
    if (!themes_) return;
    if (const auto* session = std::get_if<Session>(&scope_)) {
        if (hooks_.setSessionTheme) hooks_.setSessionTheme(theme, session->summary);
    } else if (const auto* project = std::get_if<Project>(&scope_)) {
        themes_->setTheme(theme, project->key);
    } else {
        themes_->setTheme(theme, std::get<UserProject>(scope_).id);
    }
}

std::string ThemeMenu::inheritedTitle() const {
    if (!themes_) return {};
    const auto* session = std::get_if<Session>(&scope_);
    // Folders and user projects name the application theme here; only a session goes on to look at
    // its user projects and folder.
    if (!session) return "Use the Default Theme (" + themes_->appTheme().name + ")";
    const ThemeLibrary& library = themes_->library();
    // A user project's theme is named only when the hook exists and knows the project's name;
    // otherwise the folder title below is used.
    if (auto own = library.userProjectTheme(session->summary.userProjects)) {
        if (auto name = hooks_.userProjectName ? hooks_.userProjectName(own->first) : std::nullopt) {
            return "Use " + *name + "'s Theme (" + own->second.name + ")";
        }
    }
    // With no session and no user projects passed, the folder and its parent are looked at without
    // the session's own setting.
    const TerminalTheme folder =
        themes_->theme(std::nullopt, {}, ThemeModel::projectKey(session->summary), ThemeModel::parentProjectKey(session->summary));
    return "Use the Folder's Theme (" + folder.name + ")";
}

std::optional<MenuItem> ThemeMenu::item() const {
    if (!themes_) return std::nullopt;
    const std::optional<ThemeID> selected = explicitTheme();
    MenuItem menu;
    menu.title = "Theme";

    MenuItem inherited;
    inherited.title = inheritedTitle();
    inherited.checkable = true;
    inherited.checked = !selected;
    // The action holds a copy of the menu, so it can run after this object is gone. The copy still
    // holds the plain model pointer, so the model must outlive the action.
    inherited.action = [menuCopy = *this] { menuCopy.set(std::nullopt); };
    menu.submenu.push_back(std::move(inherited));
    menu.submenu.push_back(MenuItem::makeSeparator());
    for (const auto& theme : themes_->allThemes()) {
        MenuItem choice;
        choice.title = theme.name;
        choice.checkable = true;
        // An empty selection equals no id, so the inherited entry alone is checked then.
        choice.checked = selected == theme.id;
        choice.action = [menuCopy = *this, id = theme.id] { menuCopy.set(id); };
        menu.submenu.push_back(std::move(choice));
    }
    menu.submenu.push_back(MenuItem::makeSeparator());
    MenuItem edit;
    edit.title = "Edit Themes\u2026";
    edit.action = hooks_.openSettings;
    menu.submenu.push_back(std::move(edit));
    return menu;
}

}  // namespace kestrow
