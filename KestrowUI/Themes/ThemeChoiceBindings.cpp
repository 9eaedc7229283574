/*
 * Translates between a ThemeChoice, which is either one fixed theme or a dark and light pair, and
 * the values of separate controls. The functions keep no state: readers fall back to a usable
 * theme when the choice is of the other kind, and writers return a new choice for the caller to
 * store.
 */
#include "KestrowUI/Themes/ThemeChoiceBindings.h"

namespace kestrow::ThemeChoiceBindings {

bool followsSystem(const ThemeChoice& choice) {
    return choice.asSystem() != nullptr;
}

// Turning following off pins the theme in force. Turning it on with a light theme in force gives
// the pair of kestrowDark and that theme.
ThemeChoice settingFollowsSystem(bool follows, const TerminalTheme& inForce) {
    if (!follows) return ThemeChoice::fixed(inForce.id);
    // The theme in force keeps the slot of the appearance it suits.
    const ThemeID dark = inForce.isDark() ? inForce.id : TerminalTheme::kestrowDark().id;
    const ThemeID light = inForce.isDark() ? TerminalTheme::kestrowLight().id : inForce.id;
    return ThemeChoice::system(dark, light);
}

ThemeID systemDark(const ThemeChoice& choice) {
    return choice.asSystem() ? choice.asSystem()->dark : TerminalTheme::kestrowDark().id;
}

// A fixed choice has no dark slot to write, so the result is empty; otherwise the light slot is
// carried over.
std::optional<ThemeChoice> settingSystemDark(const ThemeChoice& choice, const ThemeID& dark) {
    if (!choice.asSystem()) return std::nullopt;
    return ThemeChoice::system(dark, choice.asSystem()->light);
}

ThemeID systemLight(const ThemeChoice& choice) {
    return choice.asSystem() ? choice.asSystem()->light : TerminalTheme::kestrowLight().id;
}

std::optional<ThemeChoice> settingSystemLight(const ThemeChoice& choice, const ThemeID& light) {
    if (!choice.asSystem()) return std::nullopt;
    return ThemeChoice::system(choice.asSystem()->dark, light);
}

ThemeID fixedChoice(const ThemeChoice& choice, const TerminalTheme& inForce) {
    return choice.asFixed() ? choice.asFixed()->theme : inForce.id;
}

ThemeChoice settingFixedChoice(const ThemeID& theme) {
    return ThemeChoice::fixed(theme);
}

}  // namespace kestrow::ThemeChoiceBindings
