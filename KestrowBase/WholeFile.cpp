#include "KestrowBase/WholeFile.h"

#include "KestrowBase/FileDescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

std::optional<std::string> wholeFile(const std::filesystem::path& file) {
    // Not blocking: opening a pipe would otherwise wait for its writer.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    std::string contents;
    // Files under /proc say 0 and have bytes: read until the end, whatever the size said.
    contents.reserve(status.st_size > 0 ? static_cast<std::size_t>(status.st_size) + 1 : 4096);
    if (!readToEnd(fd.get(), contents)) return std::nullopt;
    return contents;
}

bool readToEnd(int fd, std::string& contents) {
    char chunk[65536];
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        contents.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace kestrow
