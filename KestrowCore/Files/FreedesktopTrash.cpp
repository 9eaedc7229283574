/*
 * Moves an item into a trash folder on the item's own file system, so that one rename is enough
 * and no bytes are copied. The device number from the first lstat picks the place: the home trash
 * when it lies on that device, else a trash at the top of the item's file system. An exclusively
 * created info file then claims a name, the record is written into it, and the item is renamed
 * last. A failure after the claim removes the info file again, so no record stays behind for an
 * item that did not move.
 */
#include "KestrowCore/Files/FreedesktopTrash.h"

#include "KestrowBase/FileDescriptor.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/UserAccount.h"
#include "KestrowModel/FilePathText.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow::FreedesktopTrash {

namespace {

namespace fs = std::filesystem;

// Makes the folder and the folders missing on the way, each only for its owner.
bool makeFolders(const fs::path& folder) {
    // stat follows links, so a link to a folder counts as a folder here. The recursion ends at the
    // first folder that exists.
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) {
        return S_ISDIR(status.st_mode);
    }
    const fs::path parent = folder.parent_path();
    if (parent != folder && !makeFolders(parent)) {
        return false;
    }
    // EEXIST counts as success because another process may have made the folder since the stat
    // above.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// A trash folder we may use: a real folder (no link) of ours.
bool isUsable(const fs::path& folder) {
    // lstat looks at the entry itself, so a link fails the S_ISDIR test even when it leads to a
    // folder of ours.
    struct stat status {};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::getuid();
}

// The device a path is on, or would be on once made: climbs to the nearest entry that exists. With
// /home/u/.local/share present but no Trash in it yet, the answer is the device of share. It is 0
// when not even the last parent can be looked at.
dev_t deviceOfNearest(fs::path path) {
    struct stat status {};
    while (::lstat(path.c_str(), &status) != 0) {
        if (path == path.parent_path()) {
            return 0;
        }
        path = path.parent_path();
    }
    return status.st_dev;
}

// The top folder of the file system that holds `item`: the highest folder above it on its device.
fs::path topFolderOf(const fs::path& item, dev_t device) {
    // Starts at the parent, not at the item. For /mnt/usb/docs/a.txt with a disk mounted at
    // /mnt/usb, top goes from /mnt/usb/docs to /mnt/usb and stops there, because /mnt is on
    // another device.
    fs::path top = item.parent_path();
    while (top != top.parent_path()) {
        struct stat status {};
        if (::lstat(top.parent_path().c_str(), &status) != 0 || status.st_dev != device) {
            break;
        }
        top = top.parent_path();
    }
    return top;
}

// Where an item goes and how its origin is recorded: absolute for the home trash, relative to the
// top folder for a trash at the top of another file system.
struct Place {
    fs::path trash;
    // The path written into the trashinfo file.
    std::string recordedPath;
};

// Finds or makes this user's trash under `top`. The shared folder is tried first; if it is missing
// or gives no usable subfolder, the user's own one is tried, and nullopt means that neither works.
std::optional<fs::path> topTrash(const fs::path& top) {
    const std::string uid = std::to_string(::getuid());
    // A shared .Trash set up by the administrator: a sticky folder that is no link.
    const fs::path shared = top / ".Trash";
    struct stat status {};
    if (::lstat(shared.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0) {
        const fs::path own = shared / uid;
        // mkdir reports EEXIST for whatever holds the name, even a link or another user's folder,
        // so isUsable has to look at it afterwards.
        if ((::mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) && isUsable(own)) {
            return own;
        }
    }
    const fs::path single = top / (".Trash-" + uid);
    if ((::mkdir(single.c_str(), 0700) == 0 || errno == EEXIST) && isUsable(single)) {
        return single;
    }
    return std::nullopt;
}

// Chooses the trash by device, since rename cannot cross file systems. The home trash wins when
// both would do.
Place placeFor(const fs::path& item, dev_t device) {
    const fs::path home = homeTrash();
    if (deviceOfNearest(home) == device) {
        return {home, item.string()};
    }
    const fs::path top = topFolderOf(item, device);
    if (const std::optional<fs::path> trash = topTrash(top)) {
        // For /mnt/usb/docs/a.txt under the top folder /mnt/usb the record is docs/a.txt, which
        // stays right when the disk is mounted elsewhere. The full path stands in when no relative
        // one can be formed.
        const std::optional<std::string> below = FilePathText::relative(item.string(), top.string());
        return {*trash, below ? *below : item.string()};
    }
    throw Failure("it is on a disk without a trash that can be used, so it was left where it is");
}

// Encodes byte by byte, not by character: "a b" becomes "a%20b" and a UTF-8 "é" becomes "%C3%A9".
// A line break turns into %0A, so a path cannot spill into another line of the trashinfo text.
std::string percentEncoded(const std::string& path) {
    std::string encoded;
    // Unsigned, so that bytes above 0x7F format as two hex digits and not as negative numbers.
    for (unsigned char c : path) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (unreserved) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded += fmt::format("%{:02X}", c);
        }
    }
    return encoded;
}

// "name", then "name.2", "name.3"… keeping an extension last ("notes.2.txt").
std::string candidateName(const std::string& name, int attempt) {
    if (attempt == 1) {
        return name;
    }
    // The last dot marks the extension, so "a.tar.gz" becomes "a.tar.2.gz". A dot in front marks
    // none: ".profile" becomes ".profile.2".
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return fmt::format("{}.{}", name, attempt);
    }
    return fmt::format("{}.{}{}", name.substr(0, dot), attempt, name.substr(dot));
}

// Repeats until the whole text is written, as write may take less than it is given. Throws on
// failure, and moveToTrash then removes the half-written file.
void writeAll(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw SystemError("write", std::nullopt, errno);
        }
        written += static_cast<std::size_t>(count);
    }
}

}  // namespace

// Without a usable variable or a home folder this comes to /.local/share/Trash.
fs::path homeTrash() {
    const fs::path base = UserAccount::absoluteVariable("XDG_DATA_HOME")
                              .value_or(UserAccount::homeFolder().value_or("/") / ".local/share");
    return base / "Trash";
}

std::string trashInfo(const std::string& path, std::time_t deletedAt) {
    std::tm local {};
    ::localtime_r(&deletedAt, &local);
    // The time is local and carries no zone. tm_year counts from 1900 and tm_mon from 0, so 124
    // and 2 are written as 2024 and 03.
    return fmt::format("[Trash Info]\nPath={}\nDeletionDate={:04}-{:02}-{:02}T{:02}:{:02}:{:02}\n", percentEncoded(path),
                       local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

fs::path moveToTrash(const fs::path& item) {
    struct stat status {};
    // lstat, so that a link is judged by its own device and not by that of its target.
    if (::lstat(item.c_str(), &status) != 0) {
        throw SystemError("lstat", item, errno);
    }
    const Place place = placeFor(item, status.st_dev);
    const fs::path files = place.trash / "files";
    const fs::path info = place.trash / "info";
    if (!makeFolders(files) || !makeFolders(info)) {
        throw SystemError("mkdir", place.trash, errno);
    }
    const std::string name = FilePathText::name(item.string());
    // Tries at most 9999 names, from the plain one to the one numbered 9999.
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string candidate = candidateName(name, attempt);
        const fs::path infoFile = info / (candidate + ".trashinfo");
        // The info file reserves the name: made exclusively, before the item moves.
        UniqueFd fd(::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) {
                // Another trashed item holds this name, so the next number is tried.
                continue;
            }
            throw SystemError("open", infoFile, errno);
        }
        const fs::path trashed = files / candidate;
        struct stat existing {};
        // An item can lie in files without an info file. rename could replace it, so the claim is
        // given up and the next number tried.
        if (::lstat(trashed.c_str(), &existing) == 0) {
            ::unlink(infoFile.c_str());
            continue;
        }
        try {
            writeAll(fd.get(), trashInfo(place.recordedPath, std::time(nullptr)));
        } catch (...) {
            ::unlink(infoFile.c_str());
            throw;
        }
        fd.reset();
        if (::rename(item.c_str(), trashed.c_str()) != 0) {
            // Kept before unlink, which may set errno itself.
            const int error = errno;
            ::unlink(infoFile.c_str());
            // Equal device numbers do not rule this out: Linux also refuses a rename between two
            // mounts of the same file system.
            if (error == EXDEV) {
                throw Failure("it is on a disk without a trash that can be used, so it was left where it is");
            }
            throw SystemError("rename", item, error);
        }
        return trashed;
    }
    throw Failure("the Trash holds too many items of that name");
}

}  // namespace kestrow::FreedesktopTrash
