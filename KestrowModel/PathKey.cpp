/*
 * Makes key text by trimming the path's native string.
 */
#include "KestrowModel/PathKey.h"

#include "KestrowModel/FilePathText.h"

namespace kestrow {

std::string pathKey(const std::filesystem::path& path) {
    return FilePathText::trimmed(path.native());
}

}  // namespace kestrow
