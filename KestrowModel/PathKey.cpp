#include "KestrowModel/PathKey.h"

#include "KestrowModel/FileSystemReading.h"

namespace kestrow {

std::string pathKey(const std::filesystem::path& path) {
    return plainPath(path);
}

}  // namespace kestrow
