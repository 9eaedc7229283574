#pragma once

#include <filesystem>
#include <optional>
#include <string>

// What the system knows of the user this process runs as, and the environment variables that
// name folders. Safe from any thread (the account database is read with getpwuid_r).
namespace kestrow::UserAccount {

// The variable's value as a path when it is set to an absolute path; none when it is unset, empty
// or relative (a relative XDG_* variable is invalid and ignored, as the XDG rules ask).
std::optional<std::filesystem::path> absoluteVariable(const char* name);

// $HOME when it is an absolute path, else the account's home folder; none when neither is known.
std::optional<std::filesystem::path> homeFolder();

// The account's login shell from the account database; none when it names none.
std::optional<std::string> loginShell();

}  // namespace kestrow::UserAccount
