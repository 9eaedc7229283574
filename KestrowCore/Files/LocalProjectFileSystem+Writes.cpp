/*
 * Changes the local file system for a project: saves, makes, moves and removes entries. The
 * operations resolve links in the path, refuse what touches protected data, act, and turn the
 * failures they handle into project file errors with a clause for the user. Apart from save, they
 * keep the last name unresolved, so a link is handled as an entry of its own. Checks made ahead
 * give clear refusals, and since another process may step in after them, system errors such as
 * EEXIST are read again afterwards. Removal goes through the `trash` function, which the copying
 * code shares along with renameExclusively.
 */
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/Files/LocalProjectFileSystem+Paths.h"

#include "KestrowCore/Files/FilePaths.h"
#include "KestrowCore/Files/FileSaver.h"
#include "KestrowCore/Files/FreedesktopTrash.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/FilePathText.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/KestrowError.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

using localfiles::Split;
using localfiles::realFolder;
using localfiles::split;

// Looks at the entry itself, so a broken link counts as something. False also covers an entry that
// could not be looked at.
bool somethingAt(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// What stands where a folder on the way to `folder` must be but is none, as a person reads it:
// the nearest entry that is there, when it is not a folder. The system says only "Not a
// directory", which names neither the entry nor what it is.
std::optional<std::string> notAFolderOnTheWay(const std::string& folder) {
    // For /w/notes.txt/sub, where notes.txt is a file, the first stat fails with ENOTDIR, the loop
    // climbs to /w/notes.txt and the answer names that file.
    for (std::string at = FilePathText::trimmed(folder); !at.empty() && at != "/" && at != "."; at = split(at).folder) {
        struct stat status {};
        if (::stat(at.c_str(), &status) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return std::nullopt;
        }
        // The nearest existing entry is a folder, or a link to one, so nothing blocks the way and
        // the caller falls back to the system's own reason.
        if (S_ISDIR(status.st_mode)) return std::nullopt;
        const std::string name = quotedForRefusal(split(at).name);
        return S_ISREG(status.st_mode) ? "a file named " + name + " is already there"
                                       : name + " is already there and is not a folder";
    }
    return std::nullopt;
}

// The clause a thrown error gives the user.
std::string reasonOf(const std::exception& error) {
    if (const auto* kestrow = dynamic_cast<const KestrowError*>(&error)) {
        return kestrow->underlying().value_or(kestrow->message());
    }
    if (const auto* system = dynamic_cast<const SystemError*>(&error)) {
        return system->message().value_or(errorText(system->code()));
    }
    // The code's message gives the cause alone, where what() may add the operation and the paths.
    if (const auto* filesystem = dynamic_cast<const fs::filesystem_error*>(&error)) {
        return filesystem->code().message();
    }
    return error.what();
}

}  // namespace

// Answers like rename: 0, or -1 with the reason in errno. Callers must read errno before they make
// another call.
int LocalProjectFileSystem::renameExclusively(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // These codes can mean that the kernel or the file system does not support the flag; others
    // are real failures. A folder moved into itself also gives EINVAL, and the plain rename below
    // then fails with it again.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return -1;
    }
    // The file system cannot rename exclusively: exclusive only while nothing appears meanwhile.
    if (somethingAt(to)) {
        // Set by hand, so that callers see the same code as from an exclusive rename.
        errno = EEXIST;
        return -1;
    }
    return ::rename(from.c_str(), to.c_str());
}

// The path an entry has, or will have once made, with links resolved in its folder part. If
// /w/link leads to /data, /w/link/new.txt gives /data/new.txt, so a link cannot hide that the new
// entry would land in a protected root.
std::string LocalProjectFileSystem::newEntryKey(const std::string& path) {
    const Split parts = split(path);
    return FilePathText::joined(realFolder(parts.folder), parts.name);
}

// The resolved place of an entry that is to be moved or removed, after the checks that both share.
LocalProjectFileSystem::Physical LocalProjectFileSystem::physical(const std::string& path) const {
    const Split parts = split(path);
    if (!FilePathText::isPlainName(parts.name)) {
        throw ProjectFileError::refused(quotedForRefusal(path) + " is not an entry of a folder");
    }
    const std::string folder = realFolder(parts.folder);
    const std::string entry = FilePathText::joined(folder, parts.name);
    // A folder that holds protected data is refused as well, because moving or removing it would
    // take that data along.
    if (isUnderProtectedRoot(entry) || holdsProtected(entry)) {
        throw ProjectFileError::protectedData();
    }
    return {entry, folder};
}

SaveOutcome LocalProjectFileSystem::save(const Bytes& data, const std::string& path, const SaveExpectation& expecting,
                                         bool splittingHardLinks, bool) const {
    // `data` is captured by reference to spare a copy, which relies on runShielded finishing the
    // work before it returns.
    return Task::runShielded([this, &data, path, expecting, splittingHardLinks] {
        const fs::path url(path);
        // The whole path is resolved here, the last name included, so a link that leads to
        // protected data is refused too.
        if (isUnderProtectedRoot(FilePaths::key(FilePaths::resolved(url)))) {
            throw ProjectFileError::protectedData();
        }
        // A KestrowError becomes a refusal with its reason; other exceptions pass through as they
        // are.
        try {
            return FileSaver::save(data, url, expecting, splittingHardLinks);
        } catch (const KestrowError& error) {
            throw ProjectFileError::refused(reasonOf(error));
        }
    });
}

FileStat LocalProjectFileSystem::createEmpty(const std::string& path) const {
    return Task::runShielded([this, path] {
        if (isUnderProtectedRoot(newEntryKey(path))) {
            throw ProjectFileError::protectedData();
        }
        if (somethingAt(path)) {
            throw ProjectFileError::exists();
        }
        try {
            FileSaver::createEmpty(fs::path(path));
        } catch (const KestrowError& error) {
            // Something may have appeared after the first check, so a second look tells "exists"
            // from other failures.
            if (somethingAt(path)) {
                throw ProjectFileError::exists();
            }
            throw ProjectFileError::refused(notAFolderOnTheWay(split(path).folder).value_or(reasonOf(error)));
        }
        // The answer is read back from disk. fileStat gives nothing both when the entry is gone
        // and when it cannot be looked at.
        const std::optional<FileStat> made = fileStat(path);
        if (!made) {
            throw ProjectFileError::refused("it was not there after it was made");
        }
        return *made;
    });
}

FileStat LocalProjectFileSystem::createFolder(const std::string& path) const {
    return Task::runShielded([this, path] {
        if (isUnderProtectedRoot(newEntryKey(path))) {
            throw ProjectFileError::protectedData();
        }
        if (somethingAt(path)) {
            throw ProjectFileError::exists();
        }
        std::error_code error;
        const std::string folder = split(path).folder;
        // Makes just the parents. The last folder gets its own mkdir below, because
        // create_directories would take an existing folder for a success.
        fs::create_directories(fs::path(folder), error);
        if (error) {
            throw ProjectFileError::failed(notAFolderOnTheWay(folder).value_or(error.message()));
        }
        // 0777 is the upper bound; the umask takes its bits away.
        if (::mkdir(FilePathText::trimmed(path).c_str(), 0777) != 0) {
            // Saved before the calls that build the message, which may set errno.
            const int code = errno;
            if (code == EEXIST) {
                throw ProjectFileError::exists();
            }
            throw ProjectFileError::failed(notAFolderOnTheWay(folder).value_or(errorText(code)));
        }
        const std::optional<FileStat> made = fileStat(path);
        if (!made) {
            throw ProjectFileError::refused("it was not there after it was made");
        }
        return *made;
    });
}

// Moves or renames an entry without replacing another one. A rename is tried first, and copying
// with removal serves only when the two places are on different file systems.
FileMove LocalProjectFileSystem::moveEntry(const std::string& path, const std::string& destination) const {
    return Task::runShielded([this, path, destination] {
        const Split to = split(destination);
        if (!FilePathText::isPlainName(to.name)) {
            throw ProjectFileError::refused(quotedForRefusal(to.name) + " can't be used as a name");
        }
        const Physical source = physical(path);
        const std::string folderKey = realFolder(to.folder);
        const std::string target = FilePathText::joined(folderKey, to.name);
        if (isUnderProtectedRoot(target)) {
            throw ProjectFileError::protectedData();
        }
        struct stat sourceStatus {};
        if (::lstat(source.entry.c_str(), &sourceStatus) != 0) {
            throw ProjectFileError::refused("it is no longer there");
        }
        // A move onto itself succeeds with nothing done; further on, the entry would be found at
        // its own target and refused as existing.
        if (target == source.entry) {
            return FileMove{source.entry, target};
        }
        struct stat folderStatus {};
        if (::stat(folderKey.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode)) {
            throw ProjectFileError::refused("the folder it would go into is not there");
        }
        const bool sameButCase = matchKey(target, false) == matchKey(source.entry, false);
        // Where the file system ignores case, README and readme are one entry, so such a change of
        // spelling is let past the check for a move into itself.
        const bool caseOnly = sameButCase && !isCaseSensitiveAt(source.entry);
        if (!caseOnly && rebased(target, source.entry, source.entry)) {
            throw ProjectFileError::refused("a folder can't be moved into itself");
        }
        int result = 0;
        struct stat targetStatus {};
        if (::lstat(target.c_str(), &targetStatus) == 0) {
            // The entry found at the target is the source under another spelling, so a plain
            // rename is right and an exclusive one would report EEXIST. Device and inode alone do
            // not prove that: hard links a.txt and b.txt share both, and sameButCase keeps b.txt
            // from being taken for a.txt.
            if (targetStatus.st_dev == sourceStatus.st_dev && targetStatus.st_ino == sourceStatus.st_ino &&
                sameButCase) {
                result = ::rename(source.entry.c_str(), target.c_str());
            } else {
                throw ProjectFileError::exists();
            }
        } else {
            result = renameExclusively(source.entry, target);
        }
        if (result == 0) {
            return FileMove{source.entry, target};
        }
        // errno still comes from the rename above, so no call may be put in between.
        if (errno == EXDEV) {
            // Another volume: copy the entry, then remove it at the old place.
            try {
                // Links are copied as links. The old entry is removed only after the whole copy
                // has succeeded, so an exception from the copy leaves the source complete.
                fs::copy(source.entry, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                fs::remove_all(source.entry);
            } catch (const std::exception& error) {
                throw ProjectFileError::failed(reasonOf(error));
            }
            return FileMove{source.entry, target};
        }
        // Something took the target's name between the lstat and the rename.
        if (errno == EEXIST) {
            throw ProjectFileError::exists();
        }
        throw ProjectFileError::failed(errorText(errno));
    });
}

// Nothing is deleted outright: when the trash refuses the entry, the call fails with its reason.
FileRemoval LocalProjectFileSystem::removeEntry(const std::string& path) const {
    return Task::runShielded([this, path] {
        const Physical entry = physical(path);
        if (!somethingAt(entry.entry)) {
            throw ProjectFileError::refused("it is no longer there");
        }
        try {
            trash(fs::path(entry.entry));
        } catch (const std::exception& error) {
            throw ProjectFileError::failed(reasonOf(error));
        }
        // Names the place the entry was removed from, not where it lies in the trash.
        return FileRemoval{FileRemoval::Way::trashed, entry.entry};
    });
}

}  // namespace kestrow
