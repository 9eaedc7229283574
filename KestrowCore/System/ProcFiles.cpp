/*
 * Reads a file to its end in blocks of 4096 bytes, without asking for its size first, and gives
 * either the whole contents or nothing.
 */
#include "KestrowCore/System/ProcFiles.h"

#include "KestrowBase/FileDescriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kestrow::ProcFiles {

std::optional<std::string> read(const std::string& path, std::size_t limit) {
    int fd;
    // A signal can interrupt open before it is done, which says nothing about the file, so it is
    // tried again.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    UniqueFd file(fd);
    if (file.get() < 0) {
        return std::nullopt;
    }
    std::string contents;
    char buffer[4096];
    while (true) {
        ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return std::nullopt;
        }
        if (count == 0) {
            return contents;
        }
        contents.append(buffer, static_cast<std::size_t>(count));
        // Tested after appending, so exactly `limit` bytes still pass, and the string outgrows the
        // limit by at most one block before the read is given up.
        if (contents.size() > limit) {
            return std::nullopt;
        }
    }
}

}  // namespace kestrow::ProcFiles
