/*
 * Replaces or creates files through an open folder descriptor. write opens the parent folder and
 * passes it to writeAt, which fills a temporary file and renames it over the target. createAt
 * fills the file under its final name instead, so a reader can meet it half written. Both turn a
 * failed call's errno into a SystemError.
 */
#include "KestrowCore/System/AtomicFile.h"

#include "KestrowBase/Uuid.h"
#include "KestrowCore/System/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow::AtomicFile {

namespace {

void writeAll(int fd, std::string_view contents, const std::filesystem::path& file) {
    // One call may take fewer bytes than offered: if 4 of 10 are taken, the next round offers the
    // other 6. Empty contents make no call.
    while (!contents.empty()) {
        ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            throw SystemError("write", file, errno);
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Writes, sets the mode (the umask may have taken bits away) and flushes; throws.
void fill(int fd, std::string_view contents, mode_t mode, const std::filesystem::path& file) {
    if (::fchmod(fd, mode) != 0) {
        throw SystemError("chmod", file, errno);
    }
    writeAll(fd, contents, file);
    if (::fsync(fd) != 0) {
        throw SystemError("fsync", file, errno);
    }
}

UniqueFd createExclusively(int folder, const std::string& name, mode_t mode, const std::filesystem::path& file) {
    UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        throw SystemError("create", file, errno);
    }
    return fd;
}

}  // namespace

UniqueFd openFolder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which open would refuse.
    std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        throw SystemError("open", folder, errno);
    }
    return fd;
}

void write(const std::filesystem::path& file, std::string_view contents, mode_t mode) {
    UniqueFd folder = openFolder(file.parent_path());
    writeAt(folder.get(), file.filename().string(), contents, mode, file.parent_path());
}

void writeAt(int folder, const std::string& name, std::string_view contents, mode_t mode,
             const std::filesystem::path& folderPath) {
    // The name grows by 18 characters: two dots, 12 of the UUID and the suffix. Staying in the
    // same folder keeps the rename within one file system.
    const std::string temporary = "." + name + "." + Uuid::random().lowercaseText().substr(0, 12) + ".tmp";
    const std::filesystem::path temporaryPath = folderPath / temporary;
    {
        UniqueFd fd = createExclusively(folder, temporary, mode, temporaryPath);
        try {
            fill(fd.get(), contents, mode, temporaryPath);
            // release gives up ownership first, so that after a failed close the reset below
            // cannot close the same number again.
            if (::close(fd.release()) != 0) {
                throw SystemError("close", temporaryPath, errno);
            }
        } catch (...) {
            fd.reset();
            ::unlinkat(folder, temporary.c_str(), 0);
            throw;
        }
    }
    if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) {
        // Kept because unlinkat may overwrite errno.
        int code = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        throw SystemError("rename", folderPath / name, code);
    }
    // EINVAL is let pass: fsync reports it where the descriptor does not support syncing.
    if (::fsync(folder) != 0 && errno != EINVAL) {
        throw SystemError("fsync", folderPath, errno);
    }
}

void createAt(int folder, const std::string& name, std::string_view contents, mode_t mode,
              const std::filesystem::path& folderPath) {
    const std::filesystem::path file = folderPath / name;
    // Outside the try: when the name is already taken this throws, and the unlink below never
    // reaches the existing entry.
    UniqueFd fd = createExclusively(folder, name, mode, file);
    try {
        fill(fd.get(), contents, mode, file);
        if (::close(fd.release()) != 0) {
            throw SystemError("close", file, errno);
        }
    } catch (...) {
        fd.reset();
        ::unlinkat(folder, name.c_str(), 0);
        throw;
    }
    ::fsync(folder);
}

}  // namespace kestrow::AtomicFile
