#pragma once

#include "KestrowModel/ThemeLibrary.h"

#include <optional>

namespace kestrow {

// What the default-theme controls show of the application choice, and the choice each of their
// writes makes. `inForce` is the theme the choice gives now. A write that changes nothing the
// controls allow gives no choice.
namespace ThemeChoiceBindings {

bool followsSystem(const ThemeChoice& choice);
ThemeChoice settingFollowsSystem(bool follows, const TerminalTheme& inForce);

ThemeID systemDark(const ThemeChoice& choice);
std::optional<ThemeChoice> settingSystemDark(const ThemeChoice& choice, const ThemeID& dark);
ThemeID systemLight(const ThemeChoice& choice);
std::optional<ThemeChoice> settingSystemLight(const ThemeChoice& choice, const ThemeID& light);

ThemeID fixedChoice(const ThemeChoice& choice, const TerminalTheme& inForce);
ThemeChoice settingFixedChoice(const ThemeID& theme);

}  // namespace ThemeChoiceBindings

}  // namespace kestrow
