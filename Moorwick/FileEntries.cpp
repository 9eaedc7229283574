#include "Moorwick/FileEntries.h"

#include "KestrowModel/FilePathText.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>

namespace kestrow::FileEntries {

namespace fs = std::filesystem;

fs::path entryPath(const fs::path& location) {
    return fs::path(FilePathText::trimmed(location.native()));
}

bool entryExists(const fs::path& location) {
    struct stat status {};
    return ::lstat(entryPath(location).c_str(), &status) == 0;
}

std::optional<std::string> wholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string contents(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
        return std::nullopt;
    }
    return contents;
}

}  // namespace kestrow::FileEntries
