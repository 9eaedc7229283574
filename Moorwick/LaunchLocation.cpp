/*
 * Classifies a path by its text and one mount flag. The one-argument `of` asks statvfs for the
 * flag and passes it on to the two-argument `of`, where a match with a temporary folder wins over
 * the flag. Symbolic links are not resolved, so the spelling of the path decides.
 */
#include "Moorwick/LaunchLocation.h"

#include <sys/statvfs.h>

#include <cstdlib>
#include <vector>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// Entries end in "/" so that a prefix match stops at a folder boundary: "/tmp/moorwick" matches
// "/tmp/", "/tmpfiles/moorwick" does not.
std::vector<std::string> temporaryFolders() {
    std::vector<std::string> folders{"/tmp/", "/var/tmp/"};
    if (const char* variable = std::getenv("TMPDIR"); variable != nullptr && variable[0] == '/') {
        std::string folder = fs::path(variable).lexically_normal().string();
        // TMPDIR set to "/" is left out here: as a prefix it would make every absolute path
        // temporary.
        if (folder.size() > 1) {
            if (folder.back() != '/') {
                folder.push_back('/');
            }
            folders.push_back(folder);
        }
    }
    return folders;
}

}  // namespace

LaunchLocation LaunchLocation::of(const fs::path& location) {
    struct statvfs volume {};
    const bool readOnly = ::statvfs(location.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
    return of(location, readOnly);
}

LaunchLocation LaunchLocation::of(const fs::path& location, bool isOnReadOnlyVolume) {
    const std::string path = location.lexically_normal().string();
    for (const std::string& folder : temporaryFolders()) {
        if (path.starts_with(folder)) {
            return Kind::translocated;
        }
    }
    return isOnReadOnlyVolume ? Kind::readOnlyVolume : Kind::settled;
}

std::string LaunchLocation::place() const {
    switch (kind_) {
        case Kind::settled:
            return "where it is";
        case Kind::translocated:
            return "a temporary folder";
        case Kind::readOnlyVolume:
            return "a disk it can’t write to";
    }
    return "where it is";
}

std::string LaunchLocation::caseName() const {
    switch (kind_) {
        case Kind::settled:
            return "settled";
        case Kind::translocated:
            return "translocated";
        case Kind::readOnlyVolume:
            return "readOnlyVolume";
    }
    return "settled";
}

}  // namespace kestrow
