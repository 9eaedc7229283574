#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// How the destination of a symbolic link is shown beside it. Pure: the caller hands in where the
// link leads, as its listing resolved it off the window's thread.
namespace SymbolicLink {

// The shown destination: relative to the first of `roots` it lies under (the root's real path,
// then the root as given), "~" or "~/…" inside the home folder, else the absolute path. Paths
// are compared as exact text, without trailing "/".
std::string target(const std::string& resolvedPath, const std::vector<std::string>& roots, const std::string& home);
// “name” is a link to target. Edits are saved to target.
std::string help(const std::string& name, const std::string& target);

}  // namespace SymbolicLink

}  // namespace kestrow
