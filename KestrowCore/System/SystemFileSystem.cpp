#include "KestrowCore/System/SystemFileSystem.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowCore/System/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t largestOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());


[[noreturn]] void fail(const char* operation, const fs::path& path, int code) {
    throw SystemError(operation, path, code);
}

// Opens a regular file for reading, or fails with errno set: never waits on a FIFO's writer nor
// takes a terminal, and refuses folders, sockets and devices (EISDIR for a folder, EINVAL for the
// others), whose reading would block or never end.
int openForReading(const fs::path& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fd;
    struct stat status {};
    const int error = fstat(fd, &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : !S_ISREG(status.st_mode) ? EINVAL : 0;
    if (error == 0) return fd;
    close(fd);
    errno = error;
    return -1;
}

// Some file systems leave the entry's type unknown in readdir; ask the entry itself then, without
// following a symbolic link (a link to a folder is not marked as a folder).
bool isFolderEntry(DIR* directory, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) {
        return entry.d_type == DT_DIR;
    }
    struct stat status {};
    return fstatat(dirfd(directory), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

Date modificationDate(const struct stat& status) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                           std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

}  // namespace

std::vector<fs::path> SystemFileSystem::contentsOfDirectory(const fs::path& folder) const {
    OpenDirectory directory(opendir(folder.c_str()));
    if (!directory) {
        fail("opendir", folder, errno);
    }
    std::vector<fs::path> entries;
    while (true) {
        errno = 0;
        const dirent* entry = readdir(directory.get());
        if (entry == nullptr) {
            break;
        }
        std::string_view name(entry->d_name, strnlen(entry->d_name, sizeof entry->d_name));
        if (name == "." || name == "..") {
            continue;
        }
        fs::path child = folder / name;
        entries.push_back(isFolderEntry(directory.get(), *entry) ? asFolderPath(child) : child);
    }
    if (errno != 0) {
        fail("readdir", folder, errno);
    }
    return entries;
}

std::optional<FileMetadata> SystemFileSystem::metadata(const fs::path& path) const {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        fail("stat", path, errno);
    }
    return FileMetadata{
        .inode = static_cast<std::uint64_t>(status.st_ino),
        .size = static_cast<std::uint64_t>(status.st_size),
        .modified = modificationDate(status),
    };
}

Bytes SystemFileSystem::read(const fs::path& path) const {
    int fd = openForReading(path);
    if (fd < 0) {
        fail("read", path, errno);
    }
    UniqueFd file(fd);
    struct stat status {};
    if (fstat(file.get(), &status) != 0) {
        fail("read", path, errno);
    }
    // The size is only a hint: the file may grow while it is read, and some (those of /proc) report 0.
    constexpr std::size_t chunk = 64 * 1024;
    Bytes data;
    data.resize(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + chunk);
    std::size_t count = 0;
    while (true) {
        if (count == data.size()) {
            data.resize(data.size() + std::max(chunk, data.size() / 2));
        }
        ssize_t result = ::read(file.get(), data.data() + count, data.size() - count);
        if (result > 0) {
            count += static_cast<std::size_t>(result);
        } else if (result == 0) {
            break;
        } else if (errno != EINTR) {
            fail("read", path, errno);
        }
    }
    data.resize(count);
    data.shrink_to_fit();
    return data;
}

Bytes SystemFileSystem::read(const fs::path& path, std::uint64_t from, std::int64_t upTo) const {
    if (upTo <= 0) {
        return {};
    }
    if (from > largestOffset) {
        fail("pread", path, EOVERFLOW);
    }
    // Nothing can lie beyond the largest offset, so the request never runs past it.
    std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(upTo), largestOffset - from));
    int fd = openForReading(path);
    if (fd < 0) {
        fail("open", path, errno);
    }
    UniqueFd file(fd);
    Bytes data(wanted);
    std::size_t count = 0;
    while (count < wanted) {
        ssize_t result = pread(file.get(), data.data() + count, wanted - count, static_cast<off_t>(from + count));
        if (result > 0) {
            count += static_cast<std::size_t>(result);
        } else if (result == 0) {
            break;
        } else if (errno != EINTR) {
            fail("pread", path, errno);
        }
    }
    data.resize(count);
    return data;
}

}  // namespace kestrow
