/*
 * Creates and tightens folders and files so that only the user running the process can use them.
 * Folder calls first fill in the missing parents from the top down, and makeFolder then leaves the
 * last level to PrivateFolder::prepare. File calls open the file first and check owner and mode on
 * that descriptor, so check and change concern the same file even if its name is moved meanwhile.
 */
#include "KestrowCore/System/PrivateFiles.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowCore/System/PrivateFolder.h"
#include "KestrowCore/System/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow::PrivateFiles {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

// "/a/b/" has no file name and becomes "/a/b". Otherwise its parent would be "/a/b" itself, and
// makeFolder would make that folder before prepare sees it.
std::filesystem::path withoutSeparator(const std::filesystem::path& path) {
    return path.has_filename() ? path : path.parent_path();
}

// Proves on the open descriptor that the entry is this user's, and gives it the mode.
void tighten(const UniqueFd& fd, mode_t mode, const std::filesystem::path& path) {
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throw SystemError("stat", path, errno);
    }
    if (status.st_uid != ::geteuid()) {
        throw SystemError("open", path, EPERM, "it belongs to another user");
    }
    // The mask includes the setuid, setgid and sticky bits, so 04600 is corrected as well as 0644.
    // Unlike the mode given to open, fchmod is not narrowed by the umask.
    if ((status.st_mode & 07777) != mode && ::fchmod(fd.get(), mode) != 0) {
        throw SystemError("chmod", path, errno);
    }
}

// Recurses up to the first existing folder, then creates downwards on the way back. A relative
// "a/b" ends at the empty parent of "a".
void makeMissing(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (folder.empty() || std::filesystem::is_directory(folder, ignored)) {
        return;
    }
    makeMissing(folder.parent_path());
    // Another process may make the folder between the test and this call, so EEXIST is no failure.
    if (::mkdir(folder.c_str(), folderMode) != 0 && errno != EEXIST) {
        throw SystemError("mkdir", folder, errno);
    }
}

}  // namespace

void makeFolder(const std::filesystem::path& folder) {
    std::filesystem::path target = withoutSeparator(folder);
    makeMissing(target.parent_path());
    PrivateFolder::prepare(target);
}

void makeMissingFolders(const std::filesystem::path& folder) {
    makeMissing(withoutSeparator(folder));
}

void makeFile(const std::filesystem::path& file) {
    // Without O_EXCL an existing file is opened with its contents kept, and its old mode stays
    // until tighten runs.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, fileMode));
    if (!fd) {
        throw SystemError("open", file, errno);
    }
    tighten(fd, fileMode, file);
}

void tightenFile(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            return;
        }
        throw SystemError("open", file, errno);
    }
    tighten(fd, fileMode, file);
}

}  // namespace kestrow::PrivateFiles
