/*
 * Answers from two things the kernel reports: the type of the file system, then the case-folding
 * flag of the folder itself. Both need something that exists, so a path is first walked up to its
 * nearest existing folder. A type known to ignore case settles the matter; for any other type the
 * flag can still turn the answer to false. A failed statfs or an unreadable flag leaves the answer
 * at case-sensitive.
 */
#include "KestrowCore/Files/CaseSensitivity.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowModel/FilePathText.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace kestrow::CaseSensitivity {

namespace {

// Not in every kernel's headers.
constexpr long exfatMagic = 0x2011BAB0;
constexpr long ntfsMagic = 0x5346544E;
constexpr unsigned long casefoldFlag = 0x40000000;  // FS_CASEFOLD_FL

// The nearest existing folder at or above the path.
std::string existingFolder(const std::string& path) {
    std::string current = FilePathText::trimmed(path.empty() ? "/" : path);
    while (true) {
        struct stat status {};
        if (::stat(current.c_str(), &status) == 0) {
            return S_ISDIR(status.st_mode) ? current : FilePathText::parent(current);
        }
        // Nothing lies above these two, so the climb has to end here even when stat fails on them.
        if (current == "/" || current == ".") {
            return current;
        }
        current = FilePathText::parent(current);
    }
}

bool isCaseFolded(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    int flags = 0;
    return ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (static_cast<unsigned long>(flags) & casefoldFlag) != 0;
}

}  // namespace

std::optional<bool> ofFileSystemType(long type) {
    switch (type) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
        return true;
    case MSDOS_SUPER_MAGIC:
    case exfatMagic:
    case ntfsMagic:
        return false;
    default:
        return std::nullopt;
    }
}

bool ofFileSystemAt(const std::string& path) {
    const std::string folder = existingFolder(path);
    struct statfs system {};
    if (::statfs(folder.c_str(), &system) != 0) {
        return true;
    }
    // A true from the type isn't final: ext4 tells case apart in general, yet one folder on it may
    // be marked as folding.
    const std::optional<bool> byType = ofFileSystemType(static_cast<long>(system.f_type));
    if (byType == false) {
        return false;
    }
    if (isCaseFolded(folder)) {
        return false;
    }
    return true;
}

}  // namespace kestrow::CaseSensitivity
