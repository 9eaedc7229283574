#pragma once

#include "KestrowModel/Command.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the application needs to start a plain shell for the person and to look at a running
// shell: the login shell, the environment of a shell beside a session, its "LANG", and a
// process's current folder and the program in the foreground of its terminal. Static, stateless,
// never throwing.
namespace kestrow::ShellLaunch {

using Environment = Command::Environment;
using LocaleTest = std::function<bool(const std::string& name)>;

// The account's login shell (by the real user id), else "SHELL" of the environment, else
// "/bin/sh": the first that is not empty and names an executable file; "/bin/sh" when none does.
std::filesystem::path loginShell(const Environment& environment);
// The same choice with the account's shell given.
std::filesystem::path loginShell(const std::optional<std::string>& accountShell, const Environment& environment);

// Whether the C library can load the locale (newlocale).
bool isInstalledLocale(const std::string& name);

// The environment of an extra shell: the application's environment without the variables that
// belong to the application's own process and those a shell sets for itself, passed through the
// launch environment rule, and with "LANG" set from the locale when none of "LANG", "LC_ALL"
// and "LC_CTYPE" is set.
Environment environment(const Environment& app, std::string_view localeIdentifier,
                        const LocaleTest& hasLocale = isInstalledLocale);

// The locale's language and region (the part before any "@") followed by ".UTF-8" when that
// locale is installed; else "C.UTF-8".
std::string lang(std::string_view localeIdentifier, const LocaleTest& hasLocale = isInstalledLocale);

// The person's locale as language and region ("de_DE", "sr_RS@latin"), read from the locale
// variables of the environment ("LC_ALL", "LC_CTYPE", "LANG", "LC_MESSAGES", then the first of
// "LANGUAGE"), without its character set; empty when none names one.
std::string localeIdentifier(const Environment& environment);

// The process's current folder, marked as a folder; none when it cannot be read.
std::optional<std::filesystem::path> workingDirectory(std::int32_t pid);

// The name (at most what the kernel keeps) of the leader of the terminal's foreground process
// group when a group other than the shell's own is in front; "a program" when that name cannot
// be read; none when the shell itself is in front or cannot be read.
std::optional<std::string> foregroundProgram(std::int32_t shellPID);

}  // namespace kestrow::ShellLaunch
