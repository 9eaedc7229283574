#pragma once

#include "KestrowModel/Command.h"
#include "KestrowModel/FileSystemReading.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace kestrow {

// Finds the git executable at start-up: the first "git" along the search path of the given
// environment (the login shell's) that can be run. No folder outside that path is tried.
//
// On Linux no program stands in for a missing git (there is no installer shim at
// "/usr/bin/git" to tell apart), so the runner is never asked and every runnable candidate counts.
struct GitLocator {
    using ExecutableTest = std::function<bool(const std::filesystem::path&)>;

    // The candidate's own path (not with links resolved), or none. `isExecutable` defaults to
    // ExecutableSearch::isExecutableFile.
    static std::optional<std::filesystem::path> locate(const Command::Environment& environment,
                                                       const FileSystemReading& fileSystem, CommandRunning& runner,
                                                       const ExecutableTest& isExecutable = {});
};

}  // namespace kestrow
