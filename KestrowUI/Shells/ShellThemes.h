#pragma once

#include <memory>

class QObject;

namespace kestrow {

class OpenSessions;
class SessionShells;
class ThemeModel;

// Gives the application's shells the themes of their sessions (shaded for shells) and re-themes
// the open shells whenever a theme, a theme choice, the appearance or a shell's session changes.
// A shell's session is looked up among the open sessions (a session with shells always has a
// tab); one not found there takes the theme chosen for its key alone. Lives as long as `owner`.
// Main thread only.
namespace ShellThemes {

void follow(SessionShells& shells, std::shared_ptr<OpenSessions> openSessions, std::shared_ptr<ThemeModel> themes,
            QObject* owner);

}  // namespace ShellThemes

}  // namespace kestrow
