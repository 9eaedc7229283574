/*
 * Trims locations before lstat, because a trailing separator would make it follow a link to a
 * folder.
 */
#include "Moorwick/FileEntries.h"

#include "KestrowModel/FilePathText.h"

#include <sys/stat.h>


namespace kestrow::FileEntries {

namespace fs = std::filesystem;

fs::path entryPath(const fs::path& location) {
    return fs::path(FilePathText::trimmed(location.native()));
}

bool entryExists(const fs::path& location) {
    struct stat status {};
    return ::lstat(entryPath(location).c_str(), &status) == 0;
}

}  // namespace kestrow::FileEntries
