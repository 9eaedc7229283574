/*
 * Turns the "PATH" entry of a given environment into the list of places where a named program is
 * found. The text is cut into folders, each is joined with the name, and what the reader has
 * metadata for is kept. The executable test is separate and asks the system directly.
 */
#include "KestrowCore/System/ExecutableSearch.h"

#include "KestrowBase/Task.h"

#include <sys/stat.h>
#include <unistd.h>

namespace kestrow::ExecutableSearch {
namespace {

// For "/a::/b:" the pieces kept are "/a" and "/b". The views point into `searchPath`, so its text
// must outlive them.
std::vector<std::string_view> searchFolders(std::string_view searchPath) {
    std::vector<std::string_view> folders;
    std::size_t start = 0;
    while (start <= searchPath.size()) {
        std::size_t end = searchPath.find(':', start);
        if (end == std::string_view::npos) {
            end = searchPath.size();
        }
        if (end > start) {
            folders.push_back(searchPath.substr(start, end - start));
        }
        start = end + 1;
    }
    return folders;
}

bool exists(const std::filesystem::path& path, const FileSystemReading& fileSystem) {
    try {
        // Cancellation must get out, or a cancelled search would go on through the remaining
        // folders.
        return fileSystem.metadata(path).has_value();
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        // A folder that cannot be looked into holds no candidate; the search goes on.
        return false;
    }
}

}  // namespace

std::vector<std::filesystem::path> candidates(std::string_view named, const Command::Environment& environment,
                                              const FileSystemReading& fileSystem) {
    std::vector<std::filesystem::path> found;
    auto searchPath = environment.find("PATH");
    if (searchPath == environment.end()) {
        return found;
    }
    for (std::string_view folder : searchFolders(searchPath->second)) {
        std::filesystem::path candidate = asFolderPath(std::filesystem::path(folder)) / std::filesystem::path(named);
        if (exists(candidate, fileSystem)) {
            found.push_back(std::move(candidate));
        }
    }
    return found;
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat status {};
    // Folders are ruled out first because X_OK on a folder means it may be entered.
    if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
        return false;
    }
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace kestrow::ExecutableSearch
