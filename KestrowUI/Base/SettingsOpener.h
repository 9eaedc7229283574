#pragma once

#include <functional>

namespace kestrow::SettingsOpener {

// The application's one way to open its settings window, for every control that offers it (the
// application menu, the theme menu's "Edit Themes…", the welcome and the phone console's notice).
// Start-up installs it once; before that there is none, and those controls leave it out or draw it
// disabled. Main thread only.
void install(std::function<void()> open);
// An action that opens the settings window, or none when nothing is installed.
std::function<void()> action();

}  // namespace kestrow::SettingsOpener
