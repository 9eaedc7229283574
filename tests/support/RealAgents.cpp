/*
 * Locates agent programs under an npm folder. A non-empty KESTROW_AGENTS_DIR in the environment
 * wins over the path compiled in under the same name.
 */
#include "tests/support/RealAgents.h"

#include <unistd.h>

#include <cstdlib>

namespace kestrow::testing::RealAgents {

std::filesystem::path folder() {
    if (const char* chosen = std::getenv("KESTROW_AGENTS_DIR"); chosen && *chosen) return chosen;
    return KESTROW_AGENTS_DIR;
}

std::optional<std::filesystem::path> program(const std::string& name) {
    const auto path = folder() / "node_modules" / ".bin" / name;
    // Follows links, so a dangling one in .bin counts as not installed.
    if (::access(path.c_str(), X_OK) != 0) return std::nullopt;
    return path;
}

std::string missingReason(const std::string& name) {
    return "the real " + name + " is not installed in " + folder().string() +
           " (scripts/setup installs it from npm; without network it could not): this test runs the real program";
}

}  // namespace kestrow::testing::RealAgents
