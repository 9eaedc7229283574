#pragma once

#include "KestrowModel/Command.h"
#include "KestrowModel/FileSystemReading.h"

#include <filesystem>
#include <string_view>
#include <vector>

// Where a program of a given name exists along the search path of an environment (the user's
// login-shell environment, not this process's own). It decides nothing: callers walk the list
// with their own rules.
namespace kestrow::ExecutableSearch {

// The existing entries named `named` in the folders of the environment's "PATH", in path order.
// Empty pieces of "PATH" are passed over (they do not mean the current folder), pieces are used
// unchanged (no "~" or variable expansion), a folder listed twice gives its entry twice, and a
// folder the reader cannot look into is passed over. Existence is the only test: an entry of any
// kind counts, a folder included. Never fails.
std::vector<std::filesystem::path> candidates(std::string_view named, const Command::Environment& environment,
                                              const FileSystemReading& fileSystem);

// Whether the path names an existing entry (symbolic links followed) that is not a folder and
// that this user may execute.
bool isExecutableFile(const std::filesystem::path& path);

}  // namespace kestrow::ExecutableSearch
