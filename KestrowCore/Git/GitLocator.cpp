/*
 * Goes through the candidates for "git" in the order the executable search gives them and returns
 * the first that passes the runnable test; later ones are not tested.
 */
#include "KestrowCore/Git/GitLocator.h"

#include "KestrowCore/System/ExecutableSearch.h"

namespace kestrow {

std::optional<std::filesystem::path> GitLocator::locate(const Command::Environment& environment,
                                                        const FileSystemReading& fileSystem, CommandRunning&,
                                                        const ExecutableTest& isExecutable) {
    for (const auto& candidate : ExecutableSearch::candidates("git", environment, fileSystem)) {
        // Calling an empty std::function throws, so the default argument has to be caught here.
        const bool runnable = isExecutable ? isExecutable(candidate) : ExecutableSearch::isExecutableFile(candidate);
        if (runnable) return candidate;
    }
    return std::nullopt;
}

}  // namespace kestrow
