#include "KestrowCore/Hosting/LaunchFolder.h"

#include "KestrowCore/Hosting/HostedLaunch.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/FileSystemReading.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kestrow::LaunchFolder {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t secretMode = 0600;
constexpr mode_t plainMode = 0644;

void makeFolder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), folderMode) == 0) {
        return;
    }
    int code = errno;
    struct stat status {};
    if (code == EEXIST && ::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        return;
    }
    throw SystemError("create folder", folder, code == EEXIST ? ENOTDIR : code);
}

// Writes all of `contents` to a descriptor; false with errno set on failure.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Creates `file` fresh (never through an existing entry or a link) with `mode` and the contents.
// Nothing stays behind on failure.
void createFresh(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size, mode_t mode,
                 const char* operation) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        throw SystemError(operation, file, errno);
    }
    // The umask may have taken bits away; it may not add any, so this only restores `mode`.
    bool done = ::fchmod(fd, mode) == 0 && writeAll(fd, data, size);
    int code = errno;
    if (::close(fd) != 0 && done) {
        done = false;
        code = errno;
    }
    if (!done) {
        ::unlink(file.c_str());
        throw SystemError(operation, file, code);
    }
}

// Writes the file through a temporary one renamed over it, so a reader sees the old or the new
// contents, never a part.
void writeAtomically(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size, mode_t mode,
                     const char* operation) {
    std::filesystem::path temporary = file;
    temporary += ".tmp-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    createFresh(temporary, data, size, mode, operation);
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        int code = errno;
        ::unlink(temporary.c_str());
        throw SystemError(operation, file, code);
    }
}

bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::filesystem::path path(const std::filesystem::path& launchSupportDirectory, const ExecutionID& execution) {
    return asFolderPath(asFolderPath(launchSupportDirectory) / execution.text());
}

void create(const std::filesystem::path& folder) {
    std::filesystem::path target = folder.has_filename() ? folder : folder.parent_path();
    std::filesystem::path partial;
    for (const auto& component : target) {
        partial /= component;
        if (partial == partial.root_path()) {
            continue;
        }
        makeFolder(partial);
    }
    struct stat status {};
    if (::lstat(target.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
        (status.st_mode & 07777) != folderMode) {
        ::chmod(target.c_str(), folderMode);
    }
}

void writeSupportFiles(const std::filesystem::path& folder, const std::vector<SupportFile>& files) {
    for (const SupportFile& file : files) {
        std::filesystem::path destination = asFolderPath(folder) / file.name;
        if (!isPlainName(file.name)) {
            throw SystemError("write support file", destination, EINVAL, "not a plain file name");
        }
        writeAtomically(destination, file.contents.data(), file.contents.size(), plainMode, "write support file");
    }
}

std::filesystem::path environmentFile(const std::filesystem::path& folder) {
    return asFolderPath(folder) / std::string(HostedLaunch::environmentFileName);
}

std::filesystem::path writeEnvironmentFile(const std::filesystem::path& folder, const Bytes& contents) {
    std::filesystem::path file = environmentFile(folder);
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        throw SystemError("write environment file", file, errno);
    }
    createFresh(file, contents.data(), contents.size(), secretMode, "write environment file");
    return file;
}

void removeEnvironmentFile(const std::filesystem::path& folder) {
    ::unlink(environmentFile(folder).c_str());
}

std::filesystem::path consoleTokenFile(const std::filesystem::path& folder) {
    return asFolderPath(folder) / std::string(consoleTokenFileName);
}

void writeConsoleToken(const std::filesystem::path& folder, std::string_view token) {
    create(folder);
    writeAtomically(consoleTokenFile(folder), reinterpret_cast<const std::uint8_t*>(token.data()), token.size(),
                    secretMode, "write console token");
}

void removeSupportDirectory(const std::optional<std::filesystem::path>& folder) {
    if (!folder) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(*folder, ignored);
}

}  // namespace kestrow::LaunchFolder
