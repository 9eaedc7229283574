#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrow {

// The freedesktop menu entry of the installed application ("<identifier>.desktop" in the user's
// "applications" data folder), which names the program of one installed copy by its path. It is
// what makes the desktop know where the application is, as a copy moves or is renamed.
struct DesktopEntry {
    // $XDG_DATA_HOME/applications, else ~/.local/share/applications; none without either.
    static std::optional<std::filesystem::path> folder();
    static std::optional<std::filesystem::path> file(const std::string& identifier);

    // The entry's text for the program at that path; none for a path the format cannot carry
    // safely (control characters, which would end the line and start other keys).
    static std::optional<std::string> text(const std::filesystem::path& program);

    // Writes the entry for the program (atomically, through a temporary file). Answers 0, or the
    // error number of what failed (EINVAL for a path the entry cannot carry).
    static int write(const std::filesystem::path& program, const std::string& identifier);
    // Writes it only when there is none, or the one there names a program that no longer exists.
    static int writeIfStale(const std::filesystem::path& program, const std::string& identifier);
};

}  // namespace kestrow
