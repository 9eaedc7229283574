/*
 * Prepares and locates the folders for private sockets. prepare makes a folder or accepts an
 * existing one, and checks type, owner and mode through lstat, again after any chmod. The path
 * functions only compute a location: the session's folder when it passes the same tests, else a
 * name under /tmp, and their callers still need prepare to create it.
 */
#include "KestrowCore/System/PrivateFolder.h"

#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/UserAccount.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace kestrow::PrivateFolder {

namespace {

namespace fs = std::filesystem;

// Octal 0077: a mode of 0750 leaves 0050 and counts as open to others, while 0700 leaves 0.
constexpr mode_t groupAndOtherBits = S_IRWXG | S_IRWXO;


// No system call failed here, so the error number is 0 and the reason alone explains the error.
[[noreturn]] void refuse(const std::string& path, const char* reason) {
    throw SystemError("refuse", fs::path(path), 0, std::string(reason));
}

// lstat describes a link itself, where stat would describe its target and hide the link from
// checkOwnFolder.
struct stat statusOf(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        throw SystemError("lstat", fs::path(path), errno);
    }
    return status;
}

// What makes a folder ours alone, short of its mode.
void checkOwnFolder(const std::string& path, const struct stat& status) {
    // lstat never reports a link as a folder, so testing links first only decides which reason is
    // given.
    if (S_ISLNK(status.st_mode)) {
        refuse(path, "is a link");
    }
    if (!S_ISDIR(status.st_mode)) {
        refuse(path, "is not a folder");
    }
    if (status.st_uid != ::getuid()) {
        refuse(path, "belongs to another account");
    }
}

}  // namespace

void prepare(const fs::path& folder) {
    const std::string path = FilePathText::trimmed(folder.native());
    // EEXIST says only that something has this name, perhaps a file or a link, so the checks below
    // run for new and existing entries alike.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        throw SystemError("mkdir", fs::path(path), errno);
    }
    struct stat status = statusOf(path);
    checkOwnFolder(path, status);
    if ((status.st_mode & groupAndOtherBits) == 0) {
        return;
    }
    // The folder is ours, so taking the bits away is safe; what counts is what the system shows after.
    if (::chmod(path.c_str(), 0700) != 0) {
        refuse(path, "can be read by other accounts");
    }
    // Read afresh, because some file systems report success for chmod without changing the mode,
    // and the entry may have been replaced since the first look.
    status = statusOf(path);
    checkOwnFolder(path, status);
    if ((status.st_mode & groupAndOtherBits) != 0) {
        refuse(path, "can be read by other accounts");
    }
}

std::optional<fs::path> sessionRuntimeDirectory() {
    const auto value = UserAccount::absoluteVariable("XDG_RUNTIME_DIR");
    if (!value) {
        return std::nullopt;
    }
    const std::string path = FilePathText::trimmed(value->native());
    struct stat status {};
    // Unlike prepare, this repairs nothing: a session folder with mode 0755 is passed over, and
    // runtimeDirectory falls back to /tmp.
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::getuid() ||
        (status.st_mode & groupAndOtherBits) != 0) {
        return std::nullopt;
    }
    return asFolderPath(fs::path(path));
}

fs::path runtimeDirectory() {
    if (std::optional<fs::path> session = sessionRuntimeDirectory()) {
        return asFolderPath(*session / "kestrow");
    }
    return sharedDirectory();
}

fs::path sharedDirectory() {
    return asFolderPath(fs::path("/tmp") / ("kestrow-" + std::to_string(::getuid())));
}

}  // namespace kestrow::PrivateFolder
