/*
 * Makes a launch's private folder and writes its files through a descriptor of that folder instead
 * of by path. Each writer first gets the descriptor from openOwnFolder, which checks link, owner
 * and mode, and passes it to AtomicFile, so a path swapped afterwards cannot redirect the write.
 * The folder must exist before writeSupportFiles or writeEnvironmentFile writes to it;
 * writeConsoleToken creates it itself. Failures of creating and writing surface as SystemError,
 * while the removals ignore theirs.
 */
#include "KestrowCore/Hosting/LaunchFolder.h"

#include "KestrowCore/Tmux/HostedLaunch.h"
#include "KestrowBase/FileDescriptor.h"
#include "KestrowCore/System/AtomicFile.h"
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
constexpr mode_t fileMode = 0600;

// Tries mkdir first and looks only when it fails, so a folder that another process makes in the
// meantime counts as success. stat follows links, so a linked parent folder is accepted; for the
// last component, openOwnFolder is stricter.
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

// Turns "/a/b/" into "/a/b" and leaves "/a/b" alone. openOwnFolder depends on it: with a trailing
// slash, the system would resolve a link in the last component despite O_NOFOLLOW.
std::filesystem::path withoutSeparator(const std::filesystem::path& folder) {
    return folder.has_filename() ? folder : folder.parent_path();
}

// The launch folder itself, opened without following a link planted at its path, and proved ours
// on the descriptor before anything is written inside: owned by this user, and 0700 (tightened
// when it was made looser, as an older version made it).
UniqueFd openOwnFolder(const std::filesystem::path& folder, const char* operation) {
    std::filesystem::path target = withoutSeparator(folder);
    UniqueFd fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        int code = errno;
        throw SystemError(operation, target, code == ELOOP ? ENOTDIR : code);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throw SystemError(operation, target, errno);
    }
    if (status.st_uid != ::geteuid()) {
        throw SystemError(operation, target, EPERM, "the folder belongs to another user");
    }
    // The mask covers the setuid, setgid and sticky bits too, so 02700 is reset to 0700 just as
    // 0755 is.
    if ((status.st_mode & 07777) != folderMode && ::fchmod(fd.get(), folderMode) != 0) {
        throw SystemError(operation, target, errno);
    }
    return fd;
}

std::string_view textOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The name is resolved relative to the folder's descriptor, so "../x" would land outside the
// folder, and a zero byte would cut the name short in a system call.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Runs the write, giving its SystemError the launch step's name.
template <class Write>
void asStep(const char* operation, const std::filesystem::path& file, Write&& write) {
    try {
        write();
    } catch (const SystemError& error) {
        // Keeps the code and message but swaps in the caller's step and destination. Exceptions of
        // other types pass through unchanged.
        throw SystemError(operation, file, error.code(), error.message());
    }
}

}  // namespace

std::filesystem::path path(const std::filesystem::path& launchSupportDirectory, const ExecutionID& execution) {
    return asFolderPath(asFolderPath(launchSupportDirectory) / execution.text());
}

void create(const std::filesystem::path& folder) {
    std::filesystem::path target = withoutSeparator(folder);
    std::filesystem::path partial;
    // For "/a/b/c" this tries "/a", "/a/b" and "/a/b/c" in turn; the root itself is skipped.
    for (const auto& component : target) {
        partial /= component;
        if (partial == partial.root_path()) {
            continue;
        }
        makeFolder(partial);
    }
    // Called for its checks alone, the descriptor being closed at once: it refuses a final link or
    // another user's folder, which makeFolder lets pass.
    openOwnFolder(target, "create folder");
}

void writeSupportFiles(const std::filesystem::path& folder, const std::vector<SupportFile>& files) {
    UniqueFd open;
    for (const SupportFile& file : files) {
        std::filesystem::path destination = asFolderPath(folder) / file.name;
        if (!isPlainName(file.name)) {
            throw SystemError("write support file", destination, EINVAL, "not a plain file name");
        }
        // Opened at the first file and shared by the rest, so an empty list never touches the
        // folder. When a later name is refused, the files before it stay written.
        if (!open) {
            open = openOwnFolder(folder, "write support file");
        }
        asStep("write support file", destination, [&] {
            AtomicFile::writeAt(open.get(), file.name, textOf(file.contents.data(), file.contents.size()), fileMode,
                                withoutSeparator(folder));
        });
    }
}

std::filesystem::path environmentFile(const std::filesystem::path& folder) {
    return asFolderPath(folder) / std::string(HostedLaunch::environmentFileName);
}

std::filesystem::path writeEnvironmentFile(const std::filesystem::path& folder, const Bytes& contents) {
    std::filesystem::path file = environmentFile(folder);
    UniqueFd open = openOwnFolder(folder, "write environment file");
    const std::string name(HostedLaunch::environmentFileName);
    // Clears a stale file so that the new one starts fresh; ENOENT only means there was none. If
    // the name is a link, unlinkat removes the link and not its target.
    if (::unlinkat(open.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
        throw SystemError("write environment file", file, errno);
    }
    asStep("write environment file", file, [&] {
        AtomicFile::createAt(open.get(), name, textOf(contents.data(), contents.size()), fileMode,
                             withoutSeparator(folder));
    });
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
    UniqueFd open = openOwnFolder(folder, "write console token");
    asStep("write console token", consoleTokenFile(folder), [&] {
        AtomicFile::writeAt(open.get(), std::string(consoleTokenFileName), token, fileMode, withoutSeparator(folder));
    });
}

void removeSupportDirectory(const std::optional<std::filesystem::path>& folder) {
    if (!folder) {
        return;
    }
    std::error_code ignored;
    // The error_code overload reports a file system failure through `ignored` instead of throwing.
    std::filesystem::remove_all(*folder, ignored);
}

}  // namespace kestrow::LaunchFolder
