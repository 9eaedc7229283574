#pragma once

#include "KestrowModel/ProcessInspecting.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Codex's shared background service: a Codex process started with the argument "app-server",
// or run from a folder named "app-server-daemon", serves every Codex conversation of the person.
// It is never counted as the application's own process and never stopped.
namespace kestrow::CodexService {

// "codex" and "codex.js".
const std::set<std::string>& programNames();

// At the first of the first two arguments whose last path piece is a Codex program name: whether
// the next argument is exactly "app-server".
bool isService(const std::vector<std::string>& arguments);
// Whether a piece of the path between "/" characters is exactly "app-server-daemon".
bool isServiceExecutablePath(std::string_view executablePath);

// The ids of the set that are the service: by their arguments, and, for those whose arguments
// cannot be read, by the executable of the processes named "codex". Never throws.
std::set<std::int32_t> services(const std::set<std::int32_t>& among, const ProcessInspecting& inspector);
bool isService(std::int32_t pid, const ProcessInspecting& inspector);

}  // namespace kestrow::CodexService
